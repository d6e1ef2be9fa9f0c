<?xml version="1.0"?>
<!-- The containers the session may see, as the agent's pager answered
     them: one row per container, its cells in the order of the fields asked
     for. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    xmlns:date="http://exslt.org/dates-and-times"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http date">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Containers</xsl:with-param>
      <xsl:with-param name="current">containers</xsl:with-param>
      <xsl:with-param name="body">
        <h1>Containers</h1>
        <table id="containers">
          <tr><th>Name</th><th>Status</th><th>System</th><th>EID</th></tr>
          <xsl:for-each select="//row_set/row">
            <tr class="container">
              <td class="name"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="1"/></xsl:call-template></td>
              <td class="status"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="2"/></xsl:call-template></td>
              <td class="os"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="3"/></xsl:call-template></td>
              <td class="eid"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="4"/></xsl:call-template></td>
            </tr>
          </xsl:for-each>
        </table>
        <!-- The page's own time: the agent's time text of now, shown in the
             session's zone and formatted. -->
        <xsl:variable name="now" select="floor(date:seconds())"/>
        <p id="generated">Shown at
          <time datetime="{kp:qxatime2time(kp:utime2qxatime(string($now)))}"><xsl:value-of select="kp:strftime($now, '%Y-%m-%d %H:%M:%S %Z')"/></time></p>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
