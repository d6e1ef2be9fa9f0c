<?xml version="1.0"?>
<!-- Runs once after a new log-on; nothing to prepare in the demo. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:template match="/"><postlogin/></xsl:template>
</xsl:stylesheet>
