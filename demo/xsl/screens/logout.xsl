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
              <xsl:with-param name="title"><kp:text>Logged out</kp:text></xsl:with-param>
              <xsl:with-param name="ended" select="true()"/>
              <xsl:with-param name="body">
                <h1 id="logged-out"><kp:text>Logged out</kp:text></h1>
                <p><kp:text>Your session has ended.</kp:text></p>
                <p><a id="log-on-again" class="button" href="/cp/"><kp:text>Log on again</kp:text></a></p>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:when>
          <xsl:otherwise>
            <!-- The session may still be open: the cookie stays, so that
                 the user can try again. -->
            <http:header><name>status</name><value>502 Bad Gateway</value></http:header>
            <xsl:call-template name="headers"/>
            <xsl:call-template name="page">
              <xsl:with-param name="title"><kp:text>Log out</kp:text></xsl:with-param>
              <xsl:with-param name="body">
                <h1><kp:text>Log out</kp:text></h1>
                <xsl:variable name="reason">
                  <xsl:if test="$answer/*/data/error/message != ''">
                    <xsl:value-of select="concat(' (', $answer/*/data/error/message, ')')"/></xsl:if>
                </xsl:variable>
                <p id="logout-result" class="notice"><kp:text>The session could not be ended%reason; try again.<xsl:with-param name="reason" select="string($reason)"/></kp:text></p>
              </xsl:with-param>
            </xsl:call-template>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>status</name><value>200 OK</value></http:header>
        <xsl:call-template name="headers"/>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>Log out</kp:text></xsl:with-param>
          <xsl:with-param name="body">
            <h1><kp:text>Log out</kp:text></h1>
            <p><kp:text>The "%button" button of the bar above ends your session.<xsl:with-param name="button" select="kp:text('Log out')"/></kp:text></p>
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
