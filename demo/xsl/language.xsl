<?xml version="1.0"?>
<!-- The language every page speaks, chosen before the page writes a word:
     ?lang=de or ?lang=en chooses (and a session keeps the choice), else
     the session's earlier choice, else the browser's first language, else
     English. A global variable, so that it is set before any template
     (and any parameter a page hands its frame) is translated. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:variable name="language-request" select="kp:getreq()/http_request"/>
  <xsl:variable name="language-asked" select="string($language-request/get/item[name = 'lang']/value)"/>
  <xsl:variable name="language-kept" select="string(kp:sesgetstr('active_locale'))"/>
  <xsl:variable name="language-locale">
    <xsl:choose>
      <xsl:when test="$language-asked = 'de'">de_DE.UTF-8</xsl:when>
      <xsl:when test="$language-asked = 'en'">en_US.UTF-8</xsl:when>
      <xsl:when test="$language-kept = 'de_DE.UTF-8' or $language-kept = 'en_US.UTF-8'"><xsl:value-of select="$language-kept"/></xsl:when>
      <xsl:when test="starts-with(translate($language-request/env/item[name = 'HTTP_ACCEPT_LANGUAGE']/value, 'DE', 'de'), 'de')">de_DE.UTF-8</xsl:when>
      <xsl:otherwise>en_US.UTF-8</xsl:otherwise>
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

  <!-- The links that switch the language, the current one marked; each
       names its language in that language. -->
  <xsl:template name="language-switch">
    <span class="lang" id="lang">
      <xsl:call-template name="language-link"><xsl:with-param name="code">en</xsl:with-param><xsl:with-param name="name">English</xsl:with-param></xsl:call-template>
      <xsl:call-template name="language-link"><xsl:with-param name="code">de</xsl:with-param><xsl:with-param name="name">Deutsch</xsl:with-param></xsl:call-template>
    </span>
  </xsl:template>
  <xsl:template name="language-link">
    <xsl:param name="code"/>
    <xsl:param name="name"/>
    <a href="?lang={$code}" hreflang="{$code}" lang="{$code}" id="lang-{$code}">
      <xsl:if test="$code = $language"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
      <xsl:value-of select="$name"/>
    </a>
  </xsl:template>
</xsl:stylesheet>
