<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>500 Internal Server Error</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <html><head><title>500 Internal Server Error</title></head><body><h1 id="error">500 Internal Server Error</h1><p><a href="/cp/">The panel</a></p></body></html>
  </xsl:template>
</xsl:stylesheet>
