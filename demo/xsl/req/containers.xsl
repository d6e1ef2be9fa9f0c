<?xml version="1.0"?>
<!-- Asks the agent's pager for the containers of the node, by name; the
     where clause is pager.env.type = 'ct' in Base64. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:http="http://qxcp.local/xsl/cp/http"
    extension-element-prefixes="kp" exclude-result-prefixes="kp http">
  <xsl:template match="/">
    <packet type="2"><target>pager</target><data><pager><select>
      <field>pager.env.name</field><field>pager.env.status</field><field>pager.env.os</field>
      <field>pager.env.eid</field>
      <where>cGFnZXIuZW52LnR5cGUgPSAnY3Qn</where>
      <sort><field>pager.env.name</field></sort>
    </select></pager></data></packet>
  </xsl:template>
</xsl:stylesheet>
