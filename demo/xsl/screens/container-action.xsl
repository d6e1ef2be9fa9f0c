<?xml version="1.0"?>
<!-- How a start or stop posted to the container list went (the outcome
     req/containers.xsl hands over): the browser is sent on to the
     container's page, which says it in words, so that a reload there does
     not post again. An EID of no container, and a post without a valid
     action and EID, have no page to go to and are answered here. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:str="http://exslt.org/strings"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http str">
  <xsl:import href="../chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:template match="/">
    <xsl:variable name="outcome" select="/packet/action-outcome"/>
    <xsl:variable name="code" select="normalize-space($outcome)"/>
    <xsl:choose>
      <xsl:when test="$code != '' and $code != 'unknown' and $code != 'invalid'">
        <xsl:variable name="location" select="concat('/cp/container?eid=', str:encode-uri(string($outcome/@eid), true()), '&amp;done=', $code)"/>
        <http:header><name>status</name><value>303 See Other</value></http:header>
        <http:header><name>Location</name><value><xsl:value-of select="$location"/></value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <html><body><p><a href="{$location}"><kp:text>The container's page</kp:text></a></p></body></html>
      </xsl:when>
      <xsl:when test="$code = 'unknown'">
        <http:header><name>status</name><value>404 Not Found</value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>No such container</kp:text></xsl:with-param>
          <xsl:with-param name="current">containers</xsl:with-param>
          <xsl:with-param name="body">
            <h1 id="no-such-container"><kp:text>No such container</kp:text></h1>
            <p id="action-result" class="notice"><kp:text>There is no container with that EID; nothing was started or stopped.</kp:text></p>
            <p><a href="/cp/containers"><kp:text>All containers</kp:text></a></p>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>status</name><value>400 Bad Request</value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>Containers</kp:text></xsl:with-param>
          <xsl:with-param name="current">containers</xsl:with-param>
          <xsl:with-param name="body">
            <h1><kp:text>Containers</kp:text></h1>
            <p id="action-result" class="notice"><kp:text>Choose a container and whether to start or stop it.</kp:text></p>
            <p><a href="/cp/containers"><kp:text>All containers</kp:text></a></p>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
