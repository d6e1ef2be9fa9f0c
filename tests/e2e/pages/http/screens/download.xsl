<?xml version="1.0"?>
<!-- A download of the file "path" of "size" bytes in the environment
     "eid", all three from the query. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:variable name="get" select="kp:getreq()/http_request/get/item"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>application/octet-stream</value></http:header>
    <http:header><name>Content-Disposition</name><value>attachment; filename=backup.bin</value></http:header>
    <http:download>
      <path><xsl:value-of select="$get[name = 'path']/value"/></path>
      <size><xsl:value-of select="$get[name = 'size']/value"/></size>
      <eid><xsl:value-of select="$get[name = 'eid']/value"/></eid>
    </http:download>
  </xsl:template>
</xsl:stylesheet>
