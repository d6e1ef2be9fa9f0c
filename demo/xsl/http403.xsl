<?xml version="1.0"?>
<!-- The panel's 403 screen. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>403 Forbidden</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title">403 Forbidden</xsl:with-param>
      <xsl:with-param name="body">
        <h1 id="error">403 Forbidden</h1>
        <p class="notice">You may not see this page: it belongs to something your account has no access to.</p>
        <p><a href="/cp/">Back to the panel</a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
