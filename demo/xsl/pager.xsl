<?xml version="1.0"?>
<!-- What the demo pages share of the agent's pager: the select of the
     containers a session may see (every container of the node on its own
     panel, the one container on a container's panel) and the cells of the
     rows it answers. The pager takes its where clause and gives its values
     in Base64; the demo's values are printable ASCII. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <xsl:variable name="alphabet" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'"/>
  <xsl:variable name="ascii"> !"#$%&amp;'()*+,-./0123456789:;&lt;=&gt;?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~</xsl:variable>

  <!-- The container of the session's panel: its EID for a container's
       user, empty on the node's own panel. -->
  <xsl:variable name="session-container" select="string(kp:login()/login/domain)"/>

  <!-- The pager's select of the containers, by name. -->
  <xsl:template name="containers-select">
    <packet type="2"><target>pager</target><data><pager><select>
      <field>pager.env.name</field><field>pager.env.status</field><field>pager.env.os</field>
      <field>pager.env.eid</field>
      <where>
        <xsl:call-template name="encode">
          <xsl:with-param name="s">
            <xsl:choose>
              <xsl:when test="$session-container != ''">pager.env.eid = '<xsl:value-of select="$session-container"/>'</xsl:when>
              <xsl:otherwise>pager.env.type = 'ct'</xsl:otherwise>
            </xsl:choose>
          </xsl:with-param>
        </xsl:call-template>
      </where>
      <sort><field>pager.env.name</field></sort>
    </select></pager></data></packet>
  </xsl:template>

  <!-- The code of one printable ASCII character (a space for any other). -->
  <xsl:template name="code">
    <xsl:param name="c"/>
    <xsl:value-of select="string-length(substring-before($ascii, $c)) + 32"/>
  </xsl:template>

  <!-- Text in Base64, three characters at a time. -->
  <xsl:template name="encode">
    <xsl:param name="s"/>
    <xsl:if test="$s != ''">
      <xsl:variable name="n" select="string-length($s)"/>
      <xsl:variable name="b1"><xsl:call-template name="code"><xsl:with-param name="c" select="substring($s, 1, 1)"/></xsl:call-template></xsl:variable>
      <xsl:variable name="b2">
        <xsl:choose>
          <xsl:when test="$n &gt;= 2"><xsl:call-template name="code"><xsl:with-param name="c" select="substring($s, 2, 1)"/></xsl:call-template></xsl:when>
          <xsl:otherwise>0</xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:variable name="b3">
        <xsl:choose>
          <xsl:when test="$n &gt;= 3"><xsl:call-template name="code"><xsl:with-param name="c" select="substring($s, 3, 1)"/></xsl:call-template></xsl:when>
          <xsl:otherwise>0</xsl:otherwise>
        </xsl:choose>
      </xsl:variable>
      <xsl:value-of select="substring($alphabet, floor($b1 div 4) + 1, 1)"/>
      <xsl:value-of select="substring($alphabet, ($b1 mod 4) * 16 + floor($b2 div 16) + 1, 1)"/>
      <xsl:choose>
        <xsl:when test="$n &gt;= 2"><xsl:value-of select="substring($alphabet, ($b2 mod 16) * 4 + floor($b3 div 64) + 1, 1)"/></xsl:when>
        <xsl:otherwise>=</xsl:otherwise>
      </xsl:choose>
      <xsl:choose>
        <xsl:when test="$n &gt;= 3"><xsl:value-of select="substring($alphabet, $b3 mod 64 + 1, 1)"/></xsl:when>
        <xsl:otherwise>=</xsl:otherwise>
      </xsl:choose>
      <xsl:call-template name="encode"><xsl:with-param name="s" select="substring($s, 4)"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- One byte as text: printable ASCII as itself, anything else as "?". -->
  <xsl:template name="byte">
    <xsl:param name="b"/>
    <xsl:choose>
      <xsl:when test="$b &gt;= 32 and $b &lt;= 126"><xsl:value-of select="substring($ascii, $b - 31, 1)"/></xsl:when>
      <xsl:otherwise>?</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Base64 text decoded, four characters at a time. -->
  <xsl:template name="decode">
    <xsl:param name="s"/>
    <xsl:if test="string-length($s) &gt;= 4">
      <xsl:variable name="c3" select="substring($s, 3, 1)"/>
      <xsl:variable name="c4" select="substring($s, 4, 1)"/>
      <xsl:variable name="n"
          select="string-length(substring-before($alphabet, substring($s, 1, 1))) * 262144
                + string-length(substring-before($alphabet, substring($s, 2, 1))) * 4096
                + string-length(substring-before($alphabet, $c3)) * 64
                + string-length(substring-before($alphabet, $c4))"/>
      <xsl:call-template name="byte"><xsl:with-param name="b" select="floor($n div 65536)"/></xsl:call-template>
      <xsl:if test="$c3 != '='">
        <xsl:call-template name="byte"><xsl:with-param name="b" select="floor($n div 256) mod 256"/></xsl:call-template>
      </xsl:if>
      <xsl:if test="$c4 != '='">
        <xsl:call-template name="byte"><xsl:with-param name="b" select="$n mod 256"/></xsl:call-template>
      </xsl:if>
      <xsl:call-template name="decode"><xsl:with-param name="s" select="substring($s, 5)"/></xsl:call-template>
    </xsl:if>
  </xsl:template>

  <!-- Cell `i` of a pager row, decoded. -->
  <xsl:template name="cell">
    <xsl:param name="row"/>
    <xsl:param name="i"/>
    <xsl:call-template name="decode">
      <xsl:with-param name="s" select="normalize-space($row/param[$i]/value)"/>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
