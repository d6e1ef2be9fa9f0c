<?xml version="1.0"?>
<!-- Asks the agent something before the form page is made: a test delays
     the answer to look at the request's upload files meanwhile. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:template match="/">
    <xsl:value-of select="kp:response('screens/form.xsl')"/>
    <packet type="2"><target>system</target><data><system><ping/></system></data></packet>
  </xsl:template>
</xsl:stylesheet>
