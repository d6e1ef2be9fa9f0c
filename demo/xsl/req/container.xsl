<?xml version="1.0"?>
<!-- One container's page: a container the session may not see (the pager
     shows it no such container) ends on the no-access screen before the
     agent is asked anything else; otherwise the screen reads the container
     from the agent's environment cache. A lookup that failed (the agent
     did not answer in time, was away, or answered an error) says nothing
     of what the session may see: the page fails with the error screen
     rather than refusing. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:b="http://qxcp.local/xsl/cp/browse"
    xmlns:ui="http://qxcp.local/xsl/cp/ui"
    extension-element-prefixes="kp" exclude-result-prefixes="kp b ui">
  <xsl:import href="../pager.xsl"/>
  <xsl:template match="/">
    <xsl:variable name="eid" select="string($query[name = 'eid'][1]/value)"/>
    <xsl:variable name="unnamed" select="$eid = ''"/>
    <kp:noauth-redirect select="$unnamed"/>
    <xsl:variable name="select">
      <xsl:call-template name="containers-select">
        <xsl:with-param name="eid" select="$eid"/>
      </xsl:call-template>
    </xsl:variable>
    <!-- ui:browse-rows, with no row when the session may not see it; an
         empty node-set or an error document when the lookup failed. -->
    <xsl:variable name="found" select="b:pager-get-rows($select, $container-columns-tree)"/>
    <xsl:if test="not($found/ui:browse-rows)">
      <xsl:message terminate="yes">container page: the agent's pager could not look the container up</xsl:message>
    </xsl:if>
    <xsl:variable name="seen" select="count($found/ui:browse-rows/ui:row) = 1"/>
    <kp:noauth-redirect select="not($seen)"/>
    <packet/>
  </xsl:template>
</xsl:stylesheet>
