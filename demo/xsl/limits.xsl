<?xml version="1.0"?>
<!-- A container's resource limit as a person reads it: the agent gives bare
     numbers whose unit follows from the resource (disk space in KiB, the
     memory and buffer limits in bytes, the page limits in pages of 4096
     bytes, the rest counts of things), and its word for no limit.
     Sizes are shown in the largest binary unit that keeps them at one or
     more, with at most one decimal, written as the page's language
     ($language, from the page's frame) writes numbers. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <xsl:decimal-format name="de" decimal-separator="," grouping-separator="."/>

  <!-- The bytes one unit of `resource` stands for; 0 for a count. -->
  <xsl:template name="limit-unit-bytes">
    <xsl:param name="resource"/>
    <xsl:choose>
      <xsl:when test="$resource = 'diskspace'">1024</xsl:when>
      <xsl:when test="contains('|kmemsize|tcprcvbuf|tcpsndbuf|dgramrcvbuf|othersockbuf|slmmemorylimit|',
                               concat('|', $resource, '|'))">1</xsl:when>
      <xsl:when test="contains('|oomguarpages|privvmpages|physpages|vmguarpages|lockedpages|shmpages|swappages|',
                               concat('|', $resource, '|'))">4096</xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- `value` of `resource` with its unit; "unlimited" in words, and what is
       no number as it came. -->
  <xsl:template name="limit-value">
    <xsl:param name="resource"/>
    <xsl:param name="value"/>
    <xsl:variable name="unit">
      <xsl:call-template name="limit-unit-bytes"><xsl:with-param name="resource" select="$resource"/></xsl:call-template>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$value = 'unlimited'"><kp:text>unlimited</kp:text></xsl:when>
      <xsl:when test="string(number($value)) = 'NaN'"><xsl:value-of select="$value"/></xsl:when>
      <xsl:when test="number($unit) = 0"><xsl:value-of select="$value"/></xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="limit-size"><xsl:with-param name="bytes" select="number($value) * number($unit)"/></xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- `bytes` in B, KiB, MiB, GiB or TiB. -->
  <xsl:template name="limit-size">
    <xsl:param name="bytes"/>
    <xsl:variable name="scale">
      <xsl:choose>
        <xsl:when test="$bytes &gt;= 1099511627776">1099511627776</xsl:when>
        <xsl:when test="$bytes &gt;= 1073741824">1073741824</xsl:when>
        <xsl:when test="$bytes &gt;= 1048576">1048576</xsl:when>
        <xsl:when test="$bytes &gt;= 1024">1024</xsl:when>
        <xsl:otherwise>1</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$language = 'de'"><xsl:value-of select="format-number($bytes div $scale, '#.##0,#', 'de')"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="format-number($bytes div $scale, '#,##0.#')"/></xsl:otherwise>
    </xsl:choose>
    <xsl:text> </xsl:text>
    <xsl:choose>
      <xsl:when test="$scale = 1099511627776">TiB</xsl:when>
      <xsl:when test="$scale = 1073741824">GiB</xsl:when>
      <xsl:when test="$scale = 1048576">MiB</xsl:when>
      <xsl:when test="$scale = 1024">KiB</xsl:when>
      <xsl:otherwise>B</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
