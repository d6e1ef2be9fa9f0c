<?xml version="1.0"?>
<!-- Statuses by their names: the node's vocabulary "states" as the panel
     keeps it (kp:get-voc asks the agent once, then reads the vocabulary
     cache), and a status as a badge. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <xsl:variable name="states-query"><category>states</category></xsl:variable>
  <xsl:variable name="states" select="kp:get-voc($states-query)/*/data/system/vocabulary/item[category = 'states']"/>

  <!-- A status as a badge: its name in the vocabulary (its number when the
       vocabulary has none), its class the name. -->
  <xsl:template name="status-badge">
    <xsl:param name="code"/>
    <xsl:variable name="item" select="$states[id = $code]"/>
    <xsl:variable name="name">
      <xsl:choose>
        <xsl:when test="$item/name != ''"><xsl:value-of select="$item/name"/></xsl:when>
        <xsl:when test="$item/data != ''"><xsl:value-of select="$item/data"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="$code"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <span class="badge {translate($name, ' ', '-')}"><xsl:value-of select="kp:text(string($name))"/></span>
  </xsl:template>
</xsl:stylesheet>
