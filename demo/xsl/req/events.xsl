<?xml version="1.0"?>
<!-- The events of the session since its previous poll, as the watcher
     hands them out: its answer's lines, each the "data" of one "event",
     in order. The watcher knows the session by its agent session id (the
     ticket); the first poll of a session starts its cursor and answers
     nothing. An error answer or none marks the result as failed. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:param name="ticket"/>
  <xsl:template match="/">
    <xsl:variable name="get">
      <packet type="2"><target>qxcpwatcher</target><session><xsl:value-of select="$ticket"/></session>
        <data><qxcpwatcher><get><session><xsl:value-of select="$ticket"/></session></get></qxcpwatcher></data></packet>
    </xsl:variable>
    <xsl:variable name="answer" select="kp:xchg($get)"/>
    <!-- No "data" element: the result goes to the screen as it is, not to
         the agent. -->
    <events>
      <xsl:if test="not($answer/*/data) or $answer/*/data/error">
        <xsl:attribute name="failed">true</xsl:attribute>
      </xsl:if>
      <xsl:for-each select="$answer/*/data/*/events/event">
        <line><xsl:value-of select="data"/></line>
      </xsl:for-each>
    </events>
  </xsl:template>
</xsl:stylesheet>
