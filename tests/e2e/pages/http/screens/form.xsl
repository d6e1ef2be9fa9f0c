<?xml version="1.0"?>
<!-- The request's data as the page sees it, one line each: the POST
     parameters, the query's items, the file records of an upload, and what
     kp:param finds for "x". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:output method="xml"/>
  <xsl:variable name="request" select="kp:getreq()/http_request"/>
  <xsl:template match="/">
    <form>
      <xsl:for-each select="$request/post/parameter">post <xsl:value-of select="name"/>=<xsl:value-of select="value"/><xsl:text>&#10;</xsl:text></xsl:for-each>
      <xsl:for-each select="$request/get/item">get <xsl:value-of select="name"/>=<xsl:value-of select="value"/><xsl:text>&#10;</xsl:text></xsl:for-each>
      <xsl:for-each select="$request/files/file">file <xsl:value-of select="input_name"/>|<xsl:value-of select="local_path"/>|<xsl:value-of select="remote_path"/>|<xsl:value-of select="content_type"/><xsl:text>&#10;</xsl:text></xsl:for-each>
      <xsl:for-each select="kp:param('x')">param <xsl:value-of select="name()"/>=<xsl:value-of select="."/><xsl:text>&#10;</xsl:text></xsl:for-each>
    </form>
  </xsl:template>
</xsl:stylesheet>
