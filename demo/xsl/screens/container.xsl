<?xml version="1.0"?>
<!-- One container the session may see (its input stylesheet turned the
     others away). The input is the vocabulary of the statuses. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../container_details.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:variable name="eid" select="string($query[name = 'eid'][1]/value)"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>Container %name<xsl:with-param name="name" select="string(kp:envinfo($eid)/*/env/name)"/></kp:text></xsl:with-param>
      <xsl:with-param name="current">containers</xsl:with-param>
      <xsl:with-param name="body">
        <xsl:call-template name="container-details"><xsl:with-param name="eid" select="$eid"/></xsl:call-template>
        <p><a href="/cp/containers"><kp:text>All containers</kp:text></a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
