<?xml version="1.0"?>
<!-- Agent events as the panel's event lines, one "result" each:
       time,kind,scope,action,eid,progress,status,text
     A status change names the environment's new state, a configuration
     change says what changed, an alert the resource (or "server-group")
     that needs attention. Events of other categories concern nothing the
     pane shows and give no line. The category numbers and state numbers
     are the agent's. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="lines.xsl"/>
  <xsl:output method="xml" encoding="UTF-8"/>

  <xsl:template match="/">
    <lines>
      <xsl:apply-templates select="/*/event"/>
    </lines>
  </xsl:template>

  <xsl:template match="event">
    <xsl:variable name="data" select="event_data"/>
    <!-- The environment the event's data names; the event's own EID when
         its data carries none. -->
    <xsl:variable name="eid">
      <xsl:choose>
        <xsl:when test="string($data/eid) != ''"><xsl:value-of select="$data/eid"/></xsl:when>
        <xsl:otherwise><xsl:value-of select="eid"/></xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="said" select="string(info/message)"/>
    <xsl:choose>
      <xsl:when test="category = 1">
        <xsl:call-template name="line">
          <xsl:with-param name="time" select="time"/>
          <xsl:with-param name="kind">status</xsl:with-param>
          <xsl:with-param name="eid" select="$eid"/>
          <xsl:with-param name="action">
            <xsl:call-template name="state-name"><xsl:with-param name="state" select="string($data/state)"/></xsl:call-template>
          </xsl:with-param>
          <xsl:with-param name="text" select="$said"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="category = 2">
        <xsl:call-template name="line">
          <xsl:with-param name="time" select="time"/>
          <xsl:with-param name="kind">config</xsl:with-param>
          <xsl:with-param name="eid" select="$eid"/>
          <xsl:with-param name="action">changed</xsl:with-param>
          <xsl:with-param name="text">
            <xsl:call-template name="first-of"><xsl:with-param name="a" select="$said"/><xsl:with-param name="b" select="string($data/message)"/></xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="category = 3">
        <xsl:call-template name="line">
          <xsl:with-param name="time" select="time"/>
          <xsl:with-param name="kind">alert</xsl:with-param>
          <xsl:with-param name="eid" select="$eid"/>
          <xsl:with-param name="action" select="string($data/resource)"/>
          <xsl:with-param name="text">
            <xsl:call-template name="first-of">
              <xsl:with-param name="a" select="$said"/>
              <xsl:with-param name="b" select="concat($data/value, ' / ', $data/limit)"/>
            </xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="category = 4">
        <xsl:call-template name="line">
          <xsl:with-param name="time" select="time"/>
          <xsl:with-param name="kind">alert</xsl:with-param>
          <xsl:with-param name="eid" select="$eid"/>
          <xsl:with-param name="action">server-group</xsl:with-param>
          <xsl:with-param name="text">
            <xsl:call-template name="first-of"><xsl:with-param name="a" select="$said"/><xsl:with-param name="b" select="string($data/message)"/></xsl:call-template>
          </xsl:with-param>
        </xsl:call-template>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- The agent's environment states by name; a number the list does not
       know stays a number. -->
  <xsl:template name="state-name">
    <xsl:param name="state"/>
    <xsl:choose>
      <xsl:when test="$state = '1'">unknown</xsl:when>
      <xsl:when test="$state = '2'">creating</xsl:when>
      <xsl:when test="$state = '3'">mounted</xsl:when>
      <xsl:when test="$state = '4'">suspended</xsl:when>
      <xsl:when test="$state = '5'">starting</xsl:when>
      <xsl:when test="$state = '6'">running</xsl:when>
      <xsl:when test="$state = '7'">stopped</xsl:when>
      <xsl:when test="$state = '8'">stopping</xsl:when>
      <xsl:otherwise><xsl:value-of select="$state"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="first-of">
    <xsl:param name="a"/>
    <xsl:param name="b"/>
    <xsl:choose>
      <xsl:when test="normalize-space($a) != ''"><xsl:value-of select="$a"/></xsl:when>
      <xsl:otherwise><xsl:value-of select="$b"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
