<?xml version="1.0"?>
<!-- The log-on page: the form posts the user's name and password to the
     panel's first page; a refused log-on comes back here with its reason. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="auth-result"/>
  <xsl:param name="baseurl"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Log on</xsl:with-param>
      <xsl:with-param name="body">
        <h1>Log on to the panel</h1>
        <xsl:if test="$auth-result != '' and $auth-result != '1'">
          <p id="auth-result" class="notice">The log-on was refused (<xsl:value-of select="$auth-result"/>).</p>
        </xsl:if>
        <form id="login" class="login" method="post" action="/cp/">
          <label>User <input type="text" name="LoginUser" id="LoginUser"/></label>
          <label>Password <input type="password" name="LoginPass" id="LoginPass"/></label>
          <p><input type="submit" id="submit" value="Log on"/></p>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
