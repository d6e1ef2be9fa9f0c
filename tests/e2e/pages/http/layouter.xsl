<?xml version="1.0"?>
<!-- Frames the pages whose output is not HTML: their text, as plain text. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="text"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/plain; charset=UTF-8</value></http:header>
    <xsl:value-of select="/*"/>
  </xsl:template>
</xsl:stylesheet>
