<?xml version="1.0"?>
<!-- The panel's 500 screen. Never stored: a logged-on session's error
     page shows its user. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>500 Internal Server Error</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>500 Internal Server Error</kp:text></xsl:with-param>
      <xsl:with-param name="body">
        <h1 id="error"><kp:text>500 Internal Server Error</kp:text></h1>
        <p class="notice"><kp:text>The panel could not make this page. The daemon's log says why.</kp:text></p>
        <p><a href="/cp/"><kp:text>Back to the panel</kp:text></a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
