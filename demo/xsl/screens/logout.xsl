<?xml version="1.0"?>
<!-- Log-out. Only a post ends the session: the agent's session of the
     ticket is ended and the browser's cookie expired, after which the old
     ticket gets the log-on page. A plain visit only offers the button, so
     that a link or an image elsewhere ends nothing. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="ticket"/>

  <xsl:variable name="method" select="string(kp:getreq()/http_request/env/item[name = 'REQUEST_METHOD']/value)"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$method = 'POST'">
        <xsl:variable name="logout">
          <packet type="2"><target>sessionm</target><data><sessionm><logout>
            <ticket><xsl:value-of select="$ticket"/></ticket>
          </logout></sessionm></data></packet>
        </xsl:variable>
        <xsl:variable name="answer" select="kp:xchg($logout)"/>
        <xsl:choose>
          <!-- The agent answers "ok", or an error in place of it. -->
          <xsl:when test="$answer/*/data and not($answer/*/data/error)">
            <http:header><name>status</name><value>200 OK</value></http:header>
            <http:header><name>Set-Cookie</name><value>qxcpSession=; Path=/cp; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Strict</value></http:header>
            <xsl:call-template name="headers"/>
            <xsl:call-template name="page">
              <xsl:with-param name="title">Logged out</xsl:with-param>
              <xsl:with-param name="ended" select="true()"/>
              <xsl:with-param name="body">
                <h1 id="logged-out">Logged out</h1>
                <p>Your session has ended.</p>
                <p><a id="log-on-again" class="button" href="/cp/">Log on again</a></p>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <!-- The session may still be open: the cookie stays, so that
                 the user can try again. -->
            <http:header><name>status</name><value>502 Bad Gateway</value></http:header>
            <xsl:call-template name="headers"/>
            <xsl:call-template name="page">
              <xsl:with-param name="title">Log out</xsl:with-param>
              <xsl:with-param name="body">
                <h1>Log out</h1>
                <p id="logout-result" class="notice">The session could not be ended
                  <xsl:if test="$answer/*/data/error/message != ''">
                    (<xsl:value-of select="$answer/*/data/error/message"/>)</xsl:if>; try again.</p>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>status</name><value>200 OK</value></http:header>
        <xsl:call-template name="headers"/>
        <xsl:call-template name="page">
          <xsl:with-param name="title">Log out</xsl:with-param>
          <xsl:with-param name="body">
            <h1>Log out</h1>
            <p>The "Log out" button of the bar above ends your session.</p>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="headers">
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
  </xsl:template>
</xsl:stylesheet>
