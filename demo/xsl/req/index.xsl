<?xml version="1.0"?>
<!-- The first page: on a container's panel it shows that container, so it
     asks the agent's pager for it; the node's panel asks nothing. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../pager.xsl"/>
  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$session-container != ''"><xsl:call-template name="containers-select"/></xsl:when>
      <xsl:otherwise><node/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
