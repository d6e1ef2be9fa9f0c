<?xml version="1.0"?>
<!-- The language every page speaks, chosen before the page writes a word:
     ?lang=de or ?lang=en chooses (and a session keeps the choice), else
     the session's earlier choice, else the language the browser weighs
     highest (Accept-Language), else English. A global variable, so that it
     is set before any template (and any parameter a page hands its frame)
     is translated. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:str="http://exslt.org/strings"
    extension-element-prefixes="kp" exclude-result-prefixes="kp str">
  <xsl:variable name="language-request" select="kp:getreq()/http_request"/>
  <xsl:variable name="language-asked" select="string($language-request/get/item[name = 'lang']/value)"/>
  <xsl:variable name="language-kept" select="string(kp:sesgetstr('active_locale'))"/>
  <xsl:variable name="language-locale">
    <xsl:choose>
      <xsl:when test="$language-asked = 'de'">de_DE.UTF-8</xsl:when>
      <xsl:when test="$language-asked = 'en'">en_US.UTF-8</xsl:when>
      <xsl:when test="$language-kept = 'de_DE.UTF-8' or $language-kept = 'en_US.UTF-8'"><xsl:value-of select="$language-kept"/></xsl:when>
      <xsl:otherwise>
        <xsl:variable name="accepted">
          <xsl:call-template name="language-accepted">
            <xsl:with-param name="list" select="string($language-request/env/item[name = 'HTTP_ACCEPT_LANGUAGE']/value)"/>
          </xsl:call-template>
        </xsl:variable>
        <xsl:choose>
          <xsl:when test="$accepted = 'de'">de_DE.UTF-8</xsl:when>
          <xsl:otherwise>en_US.UTF-8</xsl:otherwise>
        </xsl:choose>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:variable>
  <!-- "de" or "en": the page's lang attribute and the switch's current
       language. -->
  <xsl:variable name="language" select="substring($language-locale, 1, 2)"/>
  <xsl:variable name="language-set">
    <!-- Without a session the choice holds for this page alone. -->
    <xsl:if test="($language-asked = 'de' or $language-asked = 'en') and $language-kept != $language-locale">
      <xsl:value-of select="kp:sesputstr('active_locale', string($language-locale))"/>
    </xsl:if>
    <xsl:value-of select="kp:setlocale(string($language-locale))"/>
  </xsl:variable>

  <!-- Of an Accept-Language list ("de-AT, en;q=0.8"), the page language
       ("de" or "en") of the highest weight; the earlier one of equal
       weights; nothing when neither is acceptable (weight 0, or not named).
       A region counts as its language; a tag without a weight weighs 1. -->
  <xsl:template name="language-accepted">
    <xsl:param name="list"/>
    <xsl:param name="best"/>
    <xsl:param name="best-weight" select="0"/>
    <xsl:variable name="entry" select="translate(substring-before(concat($list, ','), ','),
        'ABCDEFGHIJKLMNOPQRSTUVWXYZ &#9;', 'abcdefghijklmnopqrstuvwxyz')"/>
    <xsl:variable name="tag" select="substring-before(concat($entry, ';'), ';')"/>
    <xsl:variable name="code" select="substring-before(concat($tag, '-'), '-')"/>
    <xsl:variable name="weight">
      <xsl:choose>
        <xsl:when test="contains($entry, ';q=')">
          <xsl:value-of select="number(substring-before(concat(substring-after($entry, ';q='), ';'), ';'))"/>
        </xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="better" select="($code = 'de' or $code = 'en') and $weight &gt; $best-weight and $weight &lt;= 1"/>
    <xsl:variable name="now">
      <xsl:choose>
        <xsl:when test="$better"><xsl:value-of select="$code"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$best"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="contains($list, ',')">
        <xsl:call-template name="language-accepted">
          <xsl:with-param name="list" select="substring-after($list, ',')"/>
          <xsl:with-param name="best" select="string($now)"/>
          <xsl:with-param name="best-weight">
            <xsl:choose>
              <xsl:when test="$better"><xsl:value-of select="$weight"/></xsl:when>
              <xsl:otherwise><xsl:value-of select="$best-weight"/></xsl:otherwise>
            </xsl:choose>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$now"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The links that switch the language, the current one marked; each
       names its language in that language and keeps the page's query (the
       container shown, the search, the page of a list) but its "lang" and
       its secrets: a ticket or a restore token in a link would be copied
       wherever the link goes, and a restore link's token is used up once
       its page is open, when the session's cookie shows the page again. -->
  <xsl:variable name="language-query">
    <xsl:for-each select="$language-request/get/item[name != 'lang' and name != 'LoginTicket'
        and name != 'RestoreToken']">
      <xsl:value-of select="concat(str:encode-uri(name, true()), '=', str:encode-uri(value, true()), '&amp;')"/>
    </xsl:for-each>
  </xsl:variable>
  <xsl:template name="language-switch">
    <span class="lang" id="lang">
      <xsl:call-template name="language-link"><xsl:with-param name="code">en</xsl:with-param><xsl:with-param name="name">English</xsl:with-param></xsl:call-template>
      <xsl:call-template name="language-link"><xsl:with-param name="code">de</xsl:with-param><xsl:with-param name="name">Deutsch</xsl:with-param></xsl:call-template>
    </span>
  </xsl:template>
  <xsl:template name="language-link">
    <xsl:param name="code"/>
    <xsl:param name="name"/>
    <a href="?{$language-query}lang={$code}" hreflang="{$code}" lang="{$code}" id="lang-{$code}">
      <xsl:if test="$code = $language"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
      <xsl:value-of select="$name"/>
    </a>
  </xsl:template>
</xsl:stylesheet>
