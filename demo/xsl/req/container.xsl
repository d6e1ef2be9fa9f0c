<?xml version="1.0"?>
<!-- One container's page: a container the session may not see (the pager
     shows it no such container) ends on the no-access screen before the
     agent is asked anything else; otherwise the screen reads the container
     from the agent's environment cache. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:b="http://qxcp.local/xsl/cp/browse"
    xmlns:ui="http://qxcp.local/xsl/cp/ui"
    extension-element-prefixes="kp" exclude-result-prefixes="kp b ui">
  <xsl:import href="../pager.xsl"/>
  <xsl:template match="/">
    <xsl:variable name="eid" select="string($query[name = 'eid'][1]/value)"/>
    <xsl:variable name="select">
      <xsl:call-template name="containers-select">
        <xsl:with-param name="eid" select="$eid"/>
      </xsl:call-template>
    </xsl:variable>
    <xsl:variable name="seen" select="$eid != '' and
        count(b:pager-get-rows($select, $container-columns-tree)/ui:browse-rows/ui:row) = 1"/>
    <kp:noauth-redirect select="not($seen)"/>
    <packet/>
  </xsl:template>
</xsl:stylesheet>
