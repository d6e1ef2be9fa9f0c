<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>403 Forbidden</value></http:header>
    <html><body><p id="error">403</p></body></html>
  </xsl:template>
</xsl:stylesheet>
