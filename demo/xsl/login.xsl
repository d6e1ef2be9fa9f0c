<?xml version="1.0"?>
<!-- The log-on page: the form posts the user's name and password, and the
     page that was asked for, to the page that sends the browser on to it
     (screens/logged-on.xsl); a user who lost the password posts the name
     and the mail address of a restore profile instead (doRestore). A restore
     logs nobody on: whether or not the pair matched, the page says the
     same, and a match gets a link by mail (to the page set-password). A
     refused log-on comes back here with its reason and the name that was
     typed (never the password); a restore's answer keeps nothing typed, so
     that it reads the same whatever was asked. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="chrome.xsl"/>
  <xsl:import href="return-to.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:param name="auth-result"/>
  <xsl:param name="baseurl"/>
  <!-- What this request asked for: a restore, or a log-on with a name
       (a visit without either is not a refusal). -->
  <xsl:variable name="restoring" select="string(kp:postget('doRestore')) != ''"/>
  <xsl:variable name="typed" select="string(kp:postget('LoginUser'))"/>
  <xsl:variable name="tried" select="$typed != ''"/>
  <!-- The page asked for: the form's own "next" when it comes back
       refused, else this request's address as the browser sent it, with
       its query. -->
  <xsl:variable name="next">
    <xsl:call-template name="return-to">
      <xsl:with-param name="target">
        <xsl:choose>
          <xsl:when test="string(kp:postget('next')) != ''"><xsl:value-of select="kp:postget('next')"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="kp:getreq()/http_request/env/item[name = 'ORIG_REQUEST_URI']/value"/></xsl:otherwise>
        </xsl:choose>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:variable>
  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:call-template name="page">
      <xsl:with-param name="title"><kp:text>Log on</kp:text></xsl:with-param>
      <xsl:with-param name="body">
        <h1><kp:text>Log on to the panel</kp:text></h1>
        <!-- The same words whether or not the pair matched a profile. -->
        <xsl:if test="$restoring and $auth-result = '1'">
          <p id="restore-sent" class="notice"><kp:text>If the name and address belong to an account, a link to set a new password is on its way.</kp:text></p>
        </xsl:if>
        <xsl:if test="$auth-result != '' and ($auth-result != '1' or $tried) and not($restoring and $auth-result = '1')">
          <p id="auth-result" class="notice">
            <xsl:choose>
              <xsl:when test="$restoring"><kp:text>The password restore was refused</kp:text></xsl:when>
              <xsl:otherwise><kp:text>The log-on was refused</kp:text></xsl:otherwise>
            </xsl:choose>
            <xsl:call-template name="refusal-reason"/>
            <xsl:text>.</xsl:text>
          </p>
        </xsl:if>
        <form id="login" class="login" method="post" action="/cp/logged-on">
          <input type="hidden" name="next" id="next" value="{$next}"/>
          <label><kp:text>User</kp:text> <input type="text" name="LoginUser" id="LoginUser" autocomplete="username">
            <xsl:if test="not($restoring) and $tried"><xsl:attribute name="value"><xsl:value-of select="$typed"/></xsl:attribute></xsl:if>
          </input></label>
          <label><kp:text>Password</kp:text> <input type="password" name="LoginPass" id="LoginPass" autocomplete="current-password"/></label>
          <p><input type="submit" id="submit" value="{kp:text('Log on')}"/></p>
        </form>
        <!-- Open by itself after a refused restore, so that the user sees
             the form that was refused. -->
        <details id="restore" class="restore">
          <xsl:if test="$restoring and $tried"><xsl:attribute name="open">open</xsl:attribute></xsl:if>
          <summary><kp:text>Forgot your password?</kp:text></summary>
          <p class="muted"><kp:text>Give your user name and the mail address your profile keeps; we mail a link to set a new password to that address.</kp:text></p>
          <form id="restore-form" class="login" method="post" action="/cp/">
            <label><kp:text>User</kp:text> <input type="text" name="LoginUser" id="RestoreUser" autocomplete="username"/></label>
            <label><kp:text>Mail address</kp:text> <input type="email" name="LoginEmail" id="LoginEmail" autocomplete="email"/></label>
            <p><input type="submit" name="doRestore" id="doRestore" value="{kp:text('Restore')}"/></p>
          </form>
        </details>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>

  <!-- Why it was refused, when the log-on result tells. -->
  <xsl:template name="refusal-reason">
    <xsl:choose>
      <xsl:when test="$auth-result = '1'">: <kp:text>the user name or the password is wrong</kp:text></xsl:when>
      <xsl:when test="$auth-result = '-5'">: <kp:text>this account may not use this panel</kp:text></xsl:when>
      <xsl:when test="$auth-result = '-4'">: <kp:text>administrators log on at the cluster's master node</kp:text></xsl:when>
      <xsl:when test="$auth-result = '2'">: <kp:text>the session could not be kept</kp:text></xsl:when>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
