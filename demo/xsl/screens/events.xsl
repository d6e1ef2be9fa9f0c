<?xml version="1.0"?>
<!-- The events pane's source: the session's new event lines as plain text,
     one line each (time,kind,scope,action,eid,progress,status,text), none
     when nothing happened. When the watcher could not be asked the answer
     is 502 with no lines, and the pane asks again later. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:http="http://qxcp.local/xsl/cp/http" exclude-result-prefixes="http">
  <!-- HTML output keeps the page away from the layouter; the lines are
     written unescaped, as the text they are. -->
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name>
      <value><xsl:choose><xsl:when test="/events/@failed">502 Bad Gateway</xsl:when><xsl:otherwise>200 OK</xsl:otherwise></xsl:choose></value>
    </http:header>
    <http:header><name>Content-Type</name><value>text/plain; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <!-- An answer without lines is one line break: an empty page would be
         sent as a single zero byte. -->
    <xsl:if test="not(/events/line)"><xsl:text>&#10;</xsl:text></xsl:if>
    <xsl:for-each select="/events/line">
      <xsl:value-of select="translate(., '&#10;&#13;', '  ')" disable-output-escaping="yes"/>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>
</xsl:stylesheet>
