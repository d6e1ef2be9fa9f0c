<?xml version="1.0"?>
<!-- A small chart drawn in SVG: answered as a PNG image of "w" x "h"
     pixels from the query (4 x 2 by default), or with "inline" as an HTML
     page holding the same drawing as a data URL. With "slow" the page holds
     a drawing that takes a minute instead: a thousand rectangles filled by
     a turbulence filter of many octaves, through nested uses. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http svg xlink">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:variable name="get" select="kp:getreq()/http_request/get/item"/>
  <xsl:variable name="w">
    <xsl:choose>
      <xsl:when test="$get[name = 'w']"><xsl:value-of select="$get[name = 'w']/value"/></xsl:when>
      <xsl:otherwise>4</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <xsl:variable name="h">
    <xsl:choose>
      <xsl:when test="$get[name = 'h']"><xsl:value-of select="$get[name = 'h']/value"/></xsl:when>
      <xsl:otherwise>2</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <!-- Columns: opaque red, opaque blue, red at alpha 128, nothing. -->
  <xsl:variable name="chart">
    <svg:svg width="4" height="2">
      <svg:rect x="0" width="1" height="2" fill="#ff0000"/>
      <svg:rect x="1" width="1" height="2" fill="#0000ff"/>
      <svg:rect x="2" width="1" height="2" fill="#ff0000" fill-opacity="0.502"/>
    </svg:svg>
  </xsl:variable>
  <xsl:variable name="slow">
    <svg:svg width="200" height="200">
      <svg:defs>
        <svg:filter id="f"><svg:feTurbulence baseFrequency="0.05" numOctaves="10"/></svg:filter>
        <svg:g id="a">
          <svg:rect width="200" height="200" filter="url(#f)"/><svg:rect width="200" height="200" filter="url(#f)"/>
          <svg:rect width="200" height="200" filter="url(#f)"/><svg:rect width="200" height="200" filter="url(#f)"/>
          <svg:rect width="200" height="200" filter="url(#f)"/><svg:rect width="200" height="200" filter="url(#f)"/>
          <svg:rect width="200" height="200" filter="url(#f)"/><svg:rect width="200" height="200" filter="url(#f)"/>
          <svg:rect width="200" height="200" filter="url(#f)"/><svg:rect width="200" height="200" filter="url(#f)"/>
        </svg:g>
        <svg:g id="b">
          <svg:use xlink:href="#a"/><svg:use xlink:href="#a"/><svg:use xlink:href="#a"/><svg:use xlink:href="#a"/>
          <svg:use xlink:href="#a"/><svg:use xlink:href="#a"/><svg:use xlink:href="#a"/><svg:use xlink:href="#a"/>
          <svg:use xlink:href="#a"/><svg:use xlink:href="#a"/>
        </svg:g>
      </svg:defs>
      <svg:use xlink:href="#b"/><svg:use xlink:href="#b"/><svg:use xlink:href="#b"/><svg:use xlink:href="#b"/>
      <svg:use xlink:href="#b"/><svg:use xlink:href="#b"/><svg:use xlink:href="#b"/><svg:use xlink:href="#b"/>
      <svg:use xlink:href="#b"/><svg:use xlink:href="#b"/>
    </svg:svg>
  </xsl:variable>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <xsl:choose>
      <xsl:when test="$get[name = 'slow']">
        <http:header><name>Content-Type</name><value>text/html</value></http:header>
        <html><body><img src="data:image/png;base64,{kp:svg-render($slow, 200, 200)}"/></body></html>
      </xsl:when>
      <xsl:when test="$get[name = 'inline']">
        <http:header><name>Content-Type</name><value>text/html</value></http:header>
        <html><body><img src="data:image/png;base64,{kp:svg-render($chart, $w, $h)}"/></body></html>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>Content-Type</name><value>image/png</value></http:header>
        <http:image width="{$w}" height="{$h}"><xsl:copy-of select="$chart"/></http:image>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
