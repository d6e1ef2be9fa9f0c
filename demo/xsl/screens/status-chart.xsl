<?xml version="1.0"?>
<!-- The first page's chart: the containers the session sees, one bar per
     status, counted by the summary operator, drawn in SVG and answered as
     a PNG image of 400 x 200 pixels. The tallest bar stands 140 pixels
     over the base line at y 170, and bar n spans x 30 + 90 (n - 1) to
     that plus 60. A bar has its status' colour, as the status badges of
     panel.css show it: running green, stopped red, any other grey. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:svg="http://www.w3.org/2000/svg"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http svg">
  <xsl:import href="../language.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:variable name="ask">
    <packet type="2"><target>qxcpsummarym</target><session/>
      <data><qxcpsummarym><get_env_summary/></qxcpsummarym></data></packet>
  </xsl:variable>
  <xsl:variable name="bars"
      select="kp:xchg($ask)/packet/data/qxcpsummarym/summary/ve_summary/group[type = 'env_status_type']"/>
  <xsl:variable name="most">
    <xsl:for-each select="$bars/count">
      <xsl:sort select="." data-type="number" order="descending"/>
      <xsl:if test="position() = 1"><xsl:value-of select="."/></xsl:if>
    </xsl:for-each>
  </xsl:variable>
  <xsl:variable name="chart">
    <svg:svg width="400" height="200" font-family="DejaVu Sans, sans-serif" font-size="12">
      <svg:rect width="400" height="200" fill="#ffffff"/>
      <xsl:for-each select="$bars[number($most) &gt; 0]">
        <xsl:variable name="x" select="30 + 90 * (position() - 1)"/>
        <xsl:variable name="height" select="round(140 * count div $most)"/>
        <xsl:variable name="fill">
          <xsl:choose>
            <xsl:when test="name = 'running'">#1f7a4d</xsl:when>
            <xsl:when test="name = 'stopped'">#b3261e</xsl:when>
            <xsl:otherwise>#7b8794</xsl:otherwise>
          </xsl:choose>
        </xsl:variable>
        <svg:rect x="{$x}" y="{170 - $height}" width="60" height="{$height}" fill="{$fill}"/>
        <svg:text x="{$x + 30}" y="{165 - $height}" text-anchor="middle" fill="#1f2933"><xsl:value-of select="count"/></svg:text>
        <svg:text x="{$x + 30}" y="188" text-anchor="middle" fill="#616e7c"><xsl:value-of select="kp:text(string(name))"/></svg:text>
      </xsl:for-each>
      <svg:line x1="20" y1="170.5" x2="380" y2="170.5" stroke="#d9e2ec"/>
    </svg:svg>
  </xsl:variable>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>image/png</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <http:image width="400" height="200"><xsl:copy-of select="$chart"/></http:image>
  </xsl:template>
</xsl:stylesheet>
