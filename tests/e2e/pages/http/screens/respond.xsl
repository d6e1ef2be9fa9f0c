<?xml version="1.0"?>
<!-- Answers with the status and headers that the query asks for: "status"
     gives the status header's value (none without it), each "h" one header
     as NAME:VALUE, in their order. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:variable name="get" select="kp:getreq()/http_request/get/item"/>
  <xsl:template match="/">
    <xsl:for-each select="$get[name = 'status']">
      <http:header><name>status</name><value><xsl:value-of select="value"/></value></http:header>
    </xsl:for-each>
    <xsl:for-each select="$get[name = 'h']">
      <http:header><name><xsl:value-of select="substring-before(value, ':')"/></name><value><xsl:value-of select="substring-after(value, ':')"/></value></http:header>
    </xsl:for-each>
    <html><body><p id="page">respond</p></body></html>
  </xsl:template>
</xsl:stylesheet>
