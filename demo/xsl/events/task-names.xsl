<?xml version="1.0"?>
<!-- The panel's tasks in words, in the page's language. A task's operation
     is named as the agent's operation log keeps it, "xslt.NAME" for a task
     a page reports; what a person reads is what the task does. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <!-- What the task does: the words of a task the panel knows, else its
       name without the dotted prefix, with blanks for underscores. -->
  <xsl:template name="task-words">
    <xsl:param name="operation"/>
    <xsl:choose>
      <xsl:when test="$operation = 'xslt.check'"><kp:text>Checking the container</kp:text></xsl:when>
      <xsl:otherwise>
        <xsl:variable name="name">
          <xsl:call-template name="task-last-part"><xsl:with-param name="name" select="$operation"/></xsl:call-template>
        </xsl:variable>
        <xsl:variable name="readable" select="normalize-space(translate($name, '_', ' '))"/>
        <xsl:choose>
          <xsl:when test="$readable != ''"><kp:text>Task “%task”<xsl:with-param name="task" select="$readable"/></kp:text></xsl:when>
          <xsl:otherwise><kp:text>A task without a name</kp:text></xsl:otherwise>
        </xsl:choose>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- What the report of a task the panel knows says, in the page's words
       rather than in those of the page that reported it; nothing for
       other tasks, whose reports are shown as they came. The check reports
       its start (status 1), half way (2) and its end (4). -->
  <xsl:template name="task-report">
    <xsl:param name="operation"/>
    <xsl:param name="status"/>
    <xsl:param name="name"/>
    <xsl:if test="$operation = 'xslt.check' and $name != ''">
      <xsl:choose>
        <xsl:when test="$status = '1'"><kp:text>Checking %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:when>
        <xsl:when test="$status = '2'"><kp:text>Checking the configuration of %name<xsl:with-param name="name" select="$name"/></kp:text></xsl:when>
        <xsl:when test="$status = '4'"><kp:text>%name was checked<xsl:with-param name="name" select="$name"/></kp:text></xsl:when>
      </xsl:choose>
    </xsl:if>
  </xsl:template>

  <xsl:template name="task-last-part">
    <xsl:param name="name"/>
    <xsl:choose>
      <xsl:when test="contains($name, '.')">
        <xsl:call-template name="task-last-part"><xsl:with-param name="name" select="substring-after($name, '.')"/></xsl:call-template>
      </xsl:when>
      <xsl:otherwise><xsl:value-of select="$name"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
