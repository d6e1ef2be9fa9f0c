<?xml version="1.0"?>
<!-- The first page asks the agent for the names of the statuses; what it
     shows comes from the pager and the environment cache while the screen
     is made. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:import href="../pager.xsl"/>
  <xsl:template match="/">
    <xsl:call-template name="states-request"/>
  </xsl:template>
</xsl:stylesheet>
