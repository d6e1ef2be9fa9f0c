<?xml version="1.0"?>
<!-- One container the session may see (its input stylesheet turned the
     others away), and the check of it a button starts: a task that
     reports its progress (started, half way, done) to the agent's
     operation log, from where the events pane shows it. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../container_details.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:variable name="method" select="string(kp:getreq()/http_request/env/item[name = 'REQUEST_METHOD']/value)"/>
  <xsl:variable name="checking" select="$method = 'POST' and string(kp:postget('action')) = 'check'"/>

  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:variable name="eid" select="string($query[name = 'eid'][1]/value)"/>
    <xsl:variable name="name" select="string(kp:envinfo($eid)/*/env/name)"/>
    <!-- The task "check": started (status 1), half way (2), done (4). -->
    <xsl:if test="$checking">
      <xsl:variable name="started"><kp:text>Checking %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
      <xsl:variable name="half"><kp:text>Checking the configuration of %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
      <xsl:variable name="done"><kp:text>%name was checked<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
      <xsl:value-of select="kp:report-progress(string($started), 0, 1, 'check', $eid)"/>
      <xsl:value-of select="kp:report-progress(string($half), 50, 2, 'check', $eid)"/>
      <xsl:value-of select="kp:report-progress(string($done), 100, 4, 'check', $eid)"/>
    </xsl:if>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>Container %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:with-param>
      <xsl:with-param name="current">containers</xsl:with-param>
      <xsl:with-param name="body">
        <xsl:if test="$checking">
          <p id="check-result" class="saved"><kp:text>Container %name was checked.<xsl:with-param name="name" select="$name"/></kp:text></p>
        </xsl:if>
        <xsl:call-template name="container-details"><xsl:with-param name="eid" select="$eid"/></xsl:call-template>
        <form id="check" method="post" action="/cp/container?eid={$eid}">
          <input type="hidden" name="action" value="check"/>
          <input type="submit" class="small" value="{kp:text('Check container')}"/>
        </form>
        <p><a href="/cp/containers"><kp:text>All containers</kp:text></a></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
