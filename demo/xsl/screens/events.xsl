<?xml version="1.0"?>
<!-- The events pane's source: the session's new event lines as plain text,
     one line each, none when nothing happened. When the watcher could not
     be asked the answer is 502 with no lines, and the pane asks again
     later.
     A line is the watcher's (events/lines.xsl) with what the pane shows in
     words put in before the text, in the language the session's pages
     speak (language.xsl):
       time,kind,scope,action,eid,progress,status,name,what,text
     "name" is the environment's name from the agent's environment cache
     (empty when it does not know the EID), so that every page names the
     environment, not only one that lists it; "what" is a task's
     operation in words (empty for other kinds, which the pane's own
     labels name). "%" and "," in these two are written "%25" and "%2C".
     The text is the one the line came with, except where the panel has
     words of its own: none for a status change the pane names itself,
     the report of a task it knows in the session's language. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../language.xsl"/>
  <xsl:import href="../events/task-names.xsl"/>
  <!-- HTML output keeps the page away from the layouter; the lines are
     written unescaped, as the text they are. -->
  <xsl:output method="html" omit-xml-declaration="yes" encoding="UTF-8"/>
  <xsl:template match="/">
    <http:header><name>status</name>
      <value><xsl:choose><xsl:when test="/events/@failed">502 Bad Gateway</xsl:when><xsl:otherwise>200 OK</xsl:otherwise></xsl:choose></value>
    </http:header>
    <http:header><name>Content-Type</name><value>text/plain; charset=UTF-8</value></http:header>
    <http:header><name>Cache-Control</name><value>no-store</value></http:header>
    <!-- An answer without lines is one line break: an empty page would be
         sent as a single zero byte. -->
    <xsl:if test="not(/events/line)"><xsl:text>&#10;</xsl:text></xsl:if>
    <xsl:for-each select="/events/line">
      <xsl:call-template name="pane-line"><xsl:with-param name="line" select="translate(., '&#10;&#13;', '  ')"/></xsl:call-template>
      <xsl:text>&#10;</xsl:text>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="pane-line">
    <xsl:param name="line"/>
    <xsl:variable name="r1" select="substring-after($line, ',')"/>
    <xsl:variable name="r2" select="substring-after($r1, ',')"/>
    <xsl:variable name="r3" select="substring-after($r2, ',')"/>
    <xsl:variable name="r4" select="substring-after($r3, ',')"/>
    <xsl:variable name="r5" select="substring-after($r4, ',')"/>
    <xsl:variable name="r6" select="substring-after($r5, ',')"/>
    <xsl:variable name="kind" select="substring-before($r1, ',')"/>
    <xsl:variable name="action" select="substring-before($r3, ',')"/>
    <xsl:variable name="eid" select="substring-before($r4, ',')"/>
    <xsl:variable name="status" select="substring-before($r6, ',')"/>
    <xsl:variable name="text" select="substring-after($r6, ',')"/>
    <xsl:choose>
      <!-- Not a line of the watcher's: as it came, for the pane to pass
           over. -->
      <xsl:when test="not(contains($r6, ','))"><xsl:value-of select="$line" disable-output-escaping="yes"/></xsl:when>
      <xsl:otherwise>
        <xsl:variable name="name">
          <xsl:if test="$eid != ''"><xsl:value-of select="normalize-space(kp:envinfo($eid)/*/env/name)"/></xsl:if>
        </xsl:variable>
        <xsl:variable name="what">
          <xsl:if test="$kind = 'progress'">
            <xsl:call-template name="task-words"><xsl:with-param name="operation" select="$action"/></xsl:call-template>
          </xsl:if>
        </xsl:variable>
        <xsl:variable name="report">
          <xsl:if test="$kind = 'progress'">
            <xsl:call-template name="task-report">
              <xsl:with-param name="operation" select="$action"/>
              <xsl:with-param name="status" select="$status"/>
              <xsl:with-param name="name" select="string($name)"/>
            </xsl:call-template>
          </xsl:if>
        </xsl:variable>
        <xsl:value-of select="substring($line, 1, string-length($line) - string-length($text))" disable-output-escaping="yes"/>
        <xsl:call-template name="field"><xsl:with-param name="text" select="string($name)"/></xsl:call-template>
        <xsl:text>,</xsl:text>
        <xsl:call-template name="field"><xsl:with-param name="text" select="normalize-space($what)"/></xsl:call-template>
        <xsl:text>,</xsl:text>
        <xsl:choose>
          <xsl:when test="$kind = 'status' and contains(' unknown creating mounted suspended starting running stopped stopping ', concat(' ', $action, ' '))"/>
          <xsl:when test="normalize-space($report) != ''"><xsl:value-of select="normalize-space($report)" disable-output-escaping="yes"/></xsl:when>
          <xsl:otherwise><xsl:value-of select="$text" disable-output-escaping="yes"/></xsl:otherwise>
        </xsl:choose>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- A field that may hold any text: "%" as "%25", "," as "%2C". -->
  <xsl:template name="field">
    <xsl:param name="text"/>
    <xsl:variable name="percent">
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="$text"/>
        <xsl:with-param name="from">%</xsl:with-param>
        <xsl:with-param name="to">%25</xsl:with-param>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="comma">
      <xsl:call-template name="replace">
        <xsl:with-param name="text" select="string($percent)"/>
        <xsl:with-param name="from">,</xsl:with-param>
        <xsl:with-param name="to">%2C</xsl:with-param>
      </xsl:call-template>
    </xsl:variable>
    <xsl:value-of select="$comma" disable-output-escaping="yes"/>
  </xsl:template>

  <xsl:template name="replace">
    <xsl:param name="text"/>
    <xsl:param name="from"/>
    <xsl:param name="to"/>
    <xsl:choose>
      <xsl:when test="contains($text, $from)">
        <xsl:value-of select="concat(substring-before($text, $from), $to)"/>
        <xsl:call-template name="replace">
          <xsl:with-param name="text" select="substring-after($text, $from)"/>
          <xsl:with-param name="from" select="$from"/>
          <xsl:with-param name="to" select="$to"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$text"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
