<?xml version="1.0"?>
<!-- Asks the agent's pager for the containers the session may see. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:import href="../pager.xsl"/>
  <xsl:template match="/">
    <xsl:call-template name="containers-select"/>
  </xsl:template>
</xsl:stylesheet>
