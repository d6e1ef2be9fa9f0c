<?xml version="1.0"?>
<!-- The panel's first page: on the node's panel the way to its containers,
     on a container's panel that container as the pager answered it. A new
     log-on (auth-result 3) hands the browser its ticket as the session
     cookie. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="auth-result"/>
  <xsl:param name="ticket"/>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:if test="$auth-result = '3' and $ticket != ''">
      <http:header><name>Set-Cookie</name><value>qxcpSession=<xsl:value-of select="$ticket"/>; Path=/cp; HttpOnly; SameSite=Strict</value></http:header>
    </xsl:if>
    <xsl:choose>
      <xsl:when test="$session-container != ''"><xsl:call-template name="container"/></xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="page">
          <xsl:with-param name="title">The panel</xsl:with-param>
          <xsl:with-param name="current">overview</xsl:with-param>
          <xsl:with-param name="body">
            <h1>The panel</h1>
            <p>The containers of this node, their state and what you may do with them.</p>
            <p><a id="containers" class="button" href="/cp/containers">Containers</a></p>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="container">
    <xsl:variable name="row" select="//row_set/row[1]"/>
    <xsl:variable name="name">
      <xsl:choose>
        <xsl:when test="$row"><xsl:call-template name="cell"><xsl:with-param name="row" select="$row"/><xsl:with-param name="i" select="1"/></xsl:call-template></xsl:when>
        <xsl:otherwise><xsl:value-of select="$session-container"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Container <xsl:value-of select="$name"/></xsl:with-param>
      <xsl:with-param name="current">overview</xsl:with-param>
      <xsl:with-param name="body">
        <h1 id="container">Container <xsl:value-of select="$name"/></h1>
        <table id="details" class="details">
          <tr><th>Name</th><td class="name"><xsl:value-of select="$name"/></td></tr>
          <xsl:if test="$row">
            <tr><th>Status</th><td class="status"><xsl:call-template name="cell"><xsl:with-param name="row" select="$row"/><xsl:with-param name="i" select="2"/></xsl:call-template></td></tr>
            <tr><th>System</th><td class="os"><xsl:call-template name="cell"><xsl:with-param name="row" select="$row"/><xsl:with-param name="i" select="3"/></xsl:call-template></td></tr>
          </xsl:if>
          <tr><th>EID</th><td class="eid"><xsl:value-of select="$session-container"/></td></tr>
        </table>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
