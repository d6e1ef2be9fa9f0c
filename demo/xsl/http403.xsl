<?xml version="1.0"?>
<!-- The panel's 403 screen; also the answer to a request that another
     site's page made (the parameter "refusal" is "foreign-origin"). Never
     stored: a logged-on session's error page shows its user. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="refusal"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>403 Forbidden</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>403 Forbidden</kp:text></xsl:with-param>
      <xsl:with-param name="body">
        <h1 id="error"><kp:text>403 Forbidden</kp:text></h1>
        <xsl:choose>
          <xsl:when test="$refusal = 'foreign-origin'">
            <p class="notice" id="foreign-origin"><kp:text>The panel did not carry this out: a page of another site sent it. Open the panel at its own address and try again there.</kp:text></p>
          </xsl:when>
          <xsl:otherwise>
            <p class="notice"><kp:text>You may not see this page: it belongs to something your account has no access to.</kp:text></p>
          </xsl:otherwise>
        </xsl:choose>
        <p><a href="/cp/"><kp:text>Back to the panel</kp:text></a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
