<?xml version="1.0"?>
<!-- The page of a password restore link. Its session belongs to the
     link's user and may do nothing but set that user's password: the panel
     answers every other page of it with the log-on page. The panel writes
     the password through the agent before this page runs and tells how it
     went in "restore-state": "form" (nothing posted yet), "empty",
     "mismatch" (the two fields differ), "done" (the session has ended) or
     "failed". The link's token is in this page's address: no referrer leaves
     the panel's own origin. Not "no-referrer": under it the browser posts
     the form with the origin "null", which the panel refuses as another
     site's. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="restore-state"/>
  <xsl:param name="ticket"/>

  <xsl:variable name="open" select="$restore-state = 'form' or $restore-state = 'empty' or $restore-state = 'mismatch'"/>

  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <http:header><name>Referrer-Policy</name><value>same-origin</value></http:header>
    <xsl:choose>
      <xsl:when test="$open">
        <http:header><name>Set-Cookie</name><value>qxcpSession=<xsl:value-of select="$ticket"/>; Path=/cp; HttpOnly; SameSite=Strict</value></http:header>
      </xsl:when>
      <xsl:otherwise>
        <http:header><name>Set-Cookie</name><value>qxcpSession=; Path=/cp; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Strict</value></http:header>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>Set a new password</kp:text></xsl:with-param>
      <xsl:with-param name="ended" select="true()"/>
      <xsl:with-param name="body">
        <h1 id="set-password-title"><kp:text>Set a new password</kp:text></h1>
        <xsl:choose>
          <xsl:when test="$restore-state = 'done'">
            <p id="password-set" class="saved"><kp:text>The new password of %user is set; log on with it.<xsl:with-param name="user" select="string($login)"/></kp:text></p>
            <p><a id="log-on-again" class="button" href="/cp/"><kp:text>Log on</kp:text></a></p>
          </xsl:when>
          <xsl:when test="$restore-state = 'failed'">
            <p id="password-result" class="notice"><kp:text>The password could not be set; ask for a new link.</kp:text></p>
            <p><a id="log-on-again" class="button" href="/cp/"><kp:text>Log on</kp:text></a></p>
          </xsl:when>
          <xsl:otherwise>
            <xsl:if test="$restore-state = 'empty'">
              <p id="password-result" class="notice"><kp:text>The new password must not be empty.</kp:text></p>
            </xsl:if>
            <xsl:if test="$restore-state = 'mismatch'">
              <p id="password-result" class="notice"><kp:text>The two passwords differ; nothing was changed.</kp:text></p>
            </xsl:if>
            <p><kp:text>Choose the new password of %user.<xsl:with-param name="user" select="string($login)"/></kp:text></p>
            <form id="set-password-form" class="login" method="post" action="/cp/set-password">
              <!-- Unnamed, so never posted: tells a password manager whose
                   password this is. -->
              <input type="text" id="PasswordUser" autocomplete="username" value="{$login}" readonly="readonly" hidden="hidden"/>
              <label><kp:text>New password</kp:text> <input type="password" name="NewPassword" id="NewPassword" autocomplete="new-password"/></label>
              <label><kp:text>New password again</kp:text> <input type="password" name="NewPasswordAgain" id="NewPasswordAgain" autocomplete="new-password"/></label>
              <p><input type="submit" id="set-password" value="{kp:text('Set the password')}"/></p>
            </form>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
