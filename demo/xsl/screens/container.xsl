<?xml version="1.0"?>
<!-- One container the session may see (its input stylesheet turned the
     others away), and the check of it a button starts: a task that
     reports its progress (started, half way, done) to the agent's
     operation log, from where the events pane shows it. A posted check
     sends the browser on to the page again, as a start or stop does
     (screens/container-action.xsl); "done" in the query names how the
     action went, and "confirm=stop" asks whether to stop the container. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:str="http://exslt.org/strings"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http str">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../container_details.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:variable name="method" select="string(kp:getreq()/http_request/env/item[name = 'REQUEST_METHOD']/value)"/>
  <xsl:variable name="checking" select="$method = 'POST' and string(kp:postget('action')) = 'check'"/>

  <xsl:template match="/">
    <xsl:variable name="eid" select="string($query[name = 'eid'][1]/value)"/>
    <xsl:variable name="name" select="string(kp:envinfo($eid)/*/env/name)"/>
    <xsl:choose>
      <xsl:when test="$checking">
        <!-- The task "check": started (status 1), half way (2), done (4). -->
        <xsl:variable name="started"><kp:text>Checking %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
        <xsl:variable name="half"><kp:text>Checking the configuration of %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
        <xsl:variable name="done"><kp:text>%name was checked<xsl:with-param name="name" select="$name"/></kp:text></xsl:variable>
        <xsl:value-of select="kp:report-progress(string($started), 0, 1, 'check', $eid)"/>
        <xsl:value-of select="kp:report-progress(string($half), 50, 2, 'check', $eid)"/>
        <xsl:value-of select="kp:report-progress(string($done), 100, 4, 'check', $eid)"/>
        <xsl:variable name="location" select="concat('/cp/container?eid=', str:encode-uri($eid, true()), '&amp;done=checked')"/>
        <http:header><name>status</name><value>303 See Other</value></http:header>
        <http:header><name>Location</name><value><xsl:value-of select="$location"/></value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <html><body><p><a href="{$location}"><kp:text>The container's page</kp:text></a></p></body></html>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="outcome" select="string($query[name = 'done'][1]/value)"/>
        <http:header><name>status</name><value>200 OK</value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>Container %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:with-param>
          <xsl:with-param name="current">containers</xsl:with-param>
          <xsl:with-param name="body">
            <xsl:choose>
              <xsl:when test="$outcome = 'checked'">
                <p id="check-result" class="saved"><kp:text>Container %name was checked.<xsl:with-param name="name" select="$name"/></kp:text></p>
              </xsl:when>
              <xsl:when test="$outcome != ''">
                <xsl:call-template name="env-action-outcome-text">
                  <xsl:with-param name="code" select="$outcome"/>
                  <xsl:with-param name="name" select="$name"/>
                </xsl:call-template>
              </xsl:when>
            </xsl:choose>
            <xsl:call-template name="container-details">
              <xsl:with-param name="eid" select="$eid"/>
              <xsl:with-param name="confirm" select="string($query[name = 'confirm'][1]/value)"/>
            </xsl:call-template>
            <form id="check" method="post" action="/cp/container?eid={str:encode-uri($eid, true())}">
              <input type="hidden" name="action" value="check"/>
              <input type="submit" class="small" value="{kp:text('Check container')}"/>
            </form>
            <p><a href="/cp/containers"><kp:text>All containers</kp:text></a></p>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
