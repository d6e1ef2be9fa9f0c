<?xml version="1.0"?>
<!-- One event line of the panel, as the transformers write it for every
     session alike (the pane's source, screens/events.xsl, adds the words
     of each session's language): eight fields separated by commas,
       time,kind,scope,action,eid,progress,status,text
     time in seconds since the epoch (0 unknown), kind "status", "config",
     "alert" or "progress", scope "env" (one environment), "task" or
     "generic", the action (a state's name, an operation, a resource), the
     environment's EID or nothing, two integers (0 when they do not apply)
     and, last, free text. Only the text may hold commas; no field holds a
     line break, and runs of white space become one blank. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:template name="line">
    <xsl:param name="time" select="0"/>
    <xsl:param name="kind"/>
    <!-- Without one, "env" when the line names an environment, else
         "generic". -->
    <xsl:param name="scope"/>
    <xsl:param name="action"/>
    <xsl:param name="eid"/>
    <xsl:param name="progress" select="0"/>
    <xsl:param name="status" select="0"/>
    <xsl:param name="text"/>
    <xsl:variable name="eid-text" select="translate(normalize-space($eid), ',', '')"/>
    <xsl:variable name="scope-text">
      <xsl:choose>
        <xsl:when test="$scope != ''"><xsl:value-of select="$scope"/></xsl:when>
        <xsl:when test="$eid-text != ''">env</xsl:when>
        <xsl:otherwise>generic</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <result>
      <xsl:call-template name="epoch-seconds"><xsl:with-param name="time" select="normalize-space($time)"/></xsl:call-template>
      <xsl:text>,</xsl:text><xsl:value-of select="$kind"/>
      <xsl:text>,</xsl:text><xsl:value-of select="$scope-text"/>
      <xsl:text>,</xsl:text><xsl:value-of select="translate(normalize-space($action), ',', ' ')"/>
      <xsl:text>,</xsl:text><xsl:value-of select="$eid-text"/>
      <xsl:text>,</xsl:text><xsl:call-template name="integer"><xsl:with-param name="value" select="$progress"/></xsl:call-template>
      <xsl:text>,</xsl:text><xsl:call-template name="integer"><xsl:with-param name="value" select="$status"/></xsl:call-template>
      <xsl:text>,</xsl:text><xsl:value-of select="normalize-space($text)"/>
    </result>
  </xsl:template>

  <!-- The agent's time text "YYYY-MM-DDThh:mm:ss+hhmm" (the zone's offset
       also as "+hh:mm", or "Z") in seconds since the epoch; a plain number
       is taken as it is; anything else is 0. Computed here rather than by
       an extension, so that the transformer needs nothing but XSLT. -->
  <xsl:template name="epoch-seconds">
    <xsl:param name="time"/>
    <xsl:variable name="Y" select="number(substring($time, 1, 4))"/>
    <xsl:variable name="M" select="number(substring($time, 6, 2))"/>
    <xsl:variable name="D" select="number(substring($time, 9, 2))"/>
    <xsl:variable name="h" select="number(substring($time, 12, 2))"/>
    <xsl:variable name="m" select="number(substring($time, 15, 2))"/>
    <xsl:variable name="s" select="number(substring($time, 18, 2))"/>
    <xsl:variable name="zone" select="translate(substring($time, 20), ':', '')"/>
    <xsl:variable name="offset">
      <xsl:choose>
        <xsl:when test="$zone = '' or $zone = 'Z'">0</xsl:when>
        <xsl:when test="string-length($zone) = 5 and (starts-with($zone, '+') or starts-with($zone, '-'))">
          <xsl:value-of select="(1 - 2 * number(starts-with($zone, '-'))) *
              (number(substring($zone, 2, 2)) * 3600 + number(substring($zone, 4, 2)) * 60)"/>
        </xsl:when>
        <xsl:otherwise>NaN</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="not(contains($time, 'T'))">
        <xsl:call-template name="integer"><xsl:with-param name="value" select="$time"/></xsl:call-template>
      </xsl:when>
      <xsl:when test="substring($time, 5, 1) = '-' and substring($time, 8, 1) = '-' and substring($time, 11, 1) = 'T'
                      and substring($time, 14, 1) = ':' and substring($time, 17, 1) = ':'
                      and string(number($offset)) != 'NaN' and $M &gt;= 1 and $M &lt;= 12
                      and string($Y + $D + $h + $m + $s) != 'NaN'">
        <!-- Days since 1970-01-01 of the civil date (March-based years). -->
        <xsl:variable name="y" select="$Y - number($M &lt;= 2)"/>
        <xsl:variable name="era" select="floor($y div 400)"/>
        <xsl:variable name="yoe" select="$y - $era * 400"/>
        <xsl:variable name="mp" select="($M + 9) mod 12"/>
        <xsl:variable name="doy" select="floor((153 * $mp + 2) div 5) + $D - 1"/>
        <xsl:variable name="doe" select="$yoe * 365 + floor($yoe div 4) - floor($yoe div 100) + $doy"/>
        <xsl:variable name="days" select="$era * 146097 + $doe - 719468"/>
        <xsl:value-of select="format-number($days * 86400 + $h * 3600 + $m * 60 + $s - $offset, '0')"/>
      </xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A whole number, 0 for anything else. -->
  <xsl:template name="integer">
    <xsl:param name="value"/>
    <xsl:variable name="n" select="number(normalize-space($value))"/>
    <xsl:choose>
      <xsl:when test="$n = $n and $n = floor($n)"><xsl:value-of select="format-number($n, '0')"/></xsl:when>
      <xsl:otherwise>0</xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
