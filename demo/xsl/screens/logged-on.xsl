<?xml version="1.0"?>
<!-- Where the log-on form posts: a log-on that succeeds lands here and the
     browser is sent on (303, so that a reload posts nothing again) to the
     page it asked for before it had to log on, the form's "next" (see
     return-to.xsl), with the new session's cookie. A refused log-on gets
     the log-on page instead, which keeps "next". -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../return-to.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8" doctype-system="about:legacy-compat"/>
  <xsl:param name="auth-result"/>
  <xsl:param name="ticket"/>
  <xsl:template match="/">
    <xsl:variable name="target">
      <xsl:call-template name="return-to">
        <xsl:with-param name="target" select="string(kp:postget('next'))"/>
      </xsl:call-template>
    </xsl:variable>
    <http:header><name>status</name><value>303 See Other</value></http:header>
    <http:header><name>Location</name><value><xsl:value-of select="$target"/></value></http:header>
    <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <xsl:if test="$auth-result = '3' and $ticket != ''">
      <http:header><name>Set-Cookie</name><value>qxcpSession=<xsl:value-of select="$ticket"/>; Path=/cp; HttpOnly; SameSite=Strict</value></http:header>
    </xsl:if>
    <html><body><p><a href="{$target}"><xsl:value-of select="$target"/></a></p></body></html>
  </xsl:template>
</xsl:stylesheet>
