<?xml version="1.0"?>
<!-- The node's containers as the agent's pager answered them: one row per
     container, its cells in the order of the fields asked for, each value
     in Base64. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:output method="html" omit-xml-declaration="yes"/>
  <xsl:param name="login"/>

  <xsl:variable name="alphabet" select="'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'"/>
  <xsl:variable name="ascii"> !"#$%&amp;'()*+,-./0123456789:;&lt;=&gt;?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~</xsl:variable>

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

  <xsl:template name="cell">
    <xsl:param name="row"/>
    <xsl:param name="i"/>
    <xsl:call-template name="decode">
      <xsl:with-param name="s" select="normalize-space($row/param[$i]/value)"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template match="/">
    <http:header><name>status</name><value>200 OK</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <html>
      <head><title>Containers</title></head>
      <body>
        <p id="user">Logged on as <xsl:value-of select="$login"/></p>
        <h1>Containers</h1>
        <table id="containers">
          <tr><th>Name</th><th>Status</th><th>System</th><th>EID</th></tr>
          <xsl:for-each select="//row_set/row">
            <tr class="container">
              <td class="name"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="1"/></xsl:call-template></td>
              <td class="status"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="2"/></xsl:call-template></td>
              <td class="os"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="3"/></xsl:call-template></td>
              <td class="eid"><xsl:call-template name="cell"><xsl:with-param name="row" select="."/><xsl:with-param name="i" select="4"/></xsl:call-template></td>
            </tr>
          </xsl:for-each>
        </table>
        <p><a href="/cp/">The panel</a></p>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
