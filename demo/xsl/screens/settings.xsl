<?xml version="1.0"?>
<!-- The user's settings, kept in the web session: how many rows a list
     shows at a time. A post stores a valid choice and sends the browser on
     to this page again, whose next request shows what was stored; a choice
     that is not offered is refused and changes nothing. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../chrome.xsl"/>
  <xsl:import href="../pager.xsl"/>
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>

  <xsl:variable name="method" select="string(kp:getreq()/http_request/env/item[name = 'REQUEST_METHOD']/value)"/>
  <xsl:variable name="asked" select="string(kp:postget('rows-per-page'))"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$method = 'POST' and $asked != '' and not(contains($asked, '|')) and
                      contains($page-size-choices, concat('|', $asked, '|'))">
        <xsl:value-of select="kp:sesputstr($page-size-key, $asked)"/>
        <http:header><name>status</name><value>303 See Other</value></http:header>
        <http:header><name>Location</name><value>/cp/settings?saved=1</value></http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <html><body><p><a href="/cp/settings?saved=1">Settings saved</a></p></body></html>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="refused" select="$method = 'POST'"/>
        <http:header><name>status</name>
          <value><xsl:choose><xsl:when test="$refused">400 Bad Request</xsl:when><xsl:otherwise>200 OK</xsl:otherwise></xsl:choose></value>
        </http:header>
        <http:header><name>Content-Type</name><value>text/html; charset=UTF-8</value></http:header>
        <http:header><name>Cache-Control</name><value>no-store</value></http:header>
        <xsl:call-template name="page">
          <xsl:with-param name="title"><kp:text>Settings</kp:text></xsl:with-param>
          <xsl:with-param name="current">settings</xsl:with-param>
          <xsl:with-param name="body">
            <h1><kp:text>Settings</kp:text></h1>
            <xsl:choose>
              <xsl:when test="$refused">
                <p class="notice" id="settings-result"><kp:text>Rows per page must be one of %choices; nothing was changed.<xsl:with-param name="choices" select="translate(substring($page-size-choices, 2, string-length($page-size-choices) - 2), '|', ' ')"/></kp:text></p>
              </xsl:when>
              <xsl:when test="$query[name = 'saved']">
                <p class="saved" id="settings-result"><kp:text>Your settings were saved.</kp:text></p>
              </xsl:when>
            </xsl:choose>
            <p><kp:text>Lists show</kp:text><xsl:text> </xsl:text><span id="rows-per-page"><xsl:value-of select="$page-size"/></span><xsl:text> </xsl:text><kp:text>rows at a time.</kp:text></p>
            <form id="settings" class="settings" method="post" action="/cp/settings">
              <label><kp:text>Rows per page</kp:text><xsl:text> </xsl:text>
                <select name="rows-per-page" id="rows-choice">
                  <xsl:call-template name="page-size-options">
                    <xsl:with-param name="choices" select="substring($page-size-choices, 2)"/>
                  </xsl:call-template>
                </select>
              </label>
              <p><input type="submit" id="save" value="{kp:text('Save')}"/></p>
            </form>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- One option per choice of "a|b|...|", the one in force selected. -->
  <xsl:template name="page-size-options">
    <xsl:param name="choices"/>
    <xsl:if test="contains($choices, '|')">
      <xsl:variable name="choice" select="substring-before($choices, '|')"/>
      <option value="{$choice}">
        <xsl:if test="number($choice) = $page-size"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
        <xsl:value-of select="$choice"/>
      </option>
      <xsl:call-template name="page-size-options">
        <xsl:with-param name="choices" select="substring-after($choices, '|')"/>
      </xsl:call-template>
    </xsl:if>
  </xsl:template>
</xsl:stylesheet>
