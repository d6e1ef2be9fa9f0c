<?xml version="1.0"?>
<!-- Progress reports of tasks as the panel's event lines, one "result"
     each (lines.xsl): kind "progress", scope "task", the operation as the
     action, the first environment the task works on (none for a task of
     no environment), the percentage done and the task's status, the
     report's message as the text. A record carries no time of its own. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="lines.xsl"/>
  <xsl:output method="xml" encoding="UTF-8"/>

  <xsl:template match="/">
    <lines>
      <xsl:apply-templates select="/*/event"/>
    </lines>
  </xsl:template>

  <xsl:template match="event">
    <xsl:call-template name="line">
      <xsl:with-param name="kind">progress</xsl:with-param>
      <xsl:with-param name="scope">task</xsl:with-param>
      <xsl:with-param name="action" select="string(operation)"/>
      <xsl:with-param name="eid" select="string(eids/eid[1])"/>
      <xsl:with-param name="progress" select="string(progress)"/>
      <xsl:with-param name="status" select="string(status)"/>
      <xsl:with-param name="text" select="string(info/message)"/>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
