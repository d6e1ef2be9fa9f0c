<?xml version="1.0"?>
<!-- The panel's first page. A new log-on (auth-result 3) hands the browser
     its ticket as the session cookie. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:param name="auth-result"/>
  <xsl:param name="login"/>
  <xsl:param name="ticket"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:if test="$auth-result = '3' and $ticket != ''">
      <http:header><name>Set-Cookie</name><value>qxcpSession=<xsl:value-of select="$ticket"/>; Path=/cp; HttpOnly; SameSite=Strict</value></http:header>
    </xsl:if>
    <html>
      <head><title>The panel</title></head>
      <body>
        <h1>The panel</h1>
        <p id="user">Logged on as <xsl:value-of select="$login"/></p>
        <ul><li><a id="containers" href="/cp/containers">Containers</a></li></ul>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
