<?xml version="1.0"?>
<!-- What the demo pages share of the agent's pager: the select of the
     containers a session may see (every container of the node on its own
     panel, the one container on a container's panel) and the cells of the
     rows it answers. The pager takes its where clause and gives its values
     in Base64. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">

  <!-- The session's ticket: the pager shows environments only to a session. -->
  <xsl:param name="ticket"/>

  <!-- The container of the session's panel: its EID for a container's
       user, empty on the node's own panel. -->
  <xsl:variable name="session-container" select="string(kp:login()/login/domain)"/>

  <!-- The pager's select of the containers, by name. -->
  <xsl:template name="containers-select">
    <xsl:variable name="where">
      <xsl:choose>
        <xsl:when test="$session-container != ''">pager.env.eid = '<xsl:value-of select="$session-container"/>'</xsl:when>
        <xsl:otherwise>pager.env.type = 'ct'</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <packet type="2"><target>pager</target><session><xsl:value-of select="$ticket"/></session><data><pager><select>
      <field>pager.env.name</field><field>pager.env.status</field><field>pager.env.os</field>
      <field>pager.env.eid</field>
      <where><xsl:value-of select="kp:base64-encode($where)"/></where>
      <sort><field>pager.env.name</field></sort>
    </select></pager></data></packet>
  </xsl:template>

  <!-- Cell `i` of a pager row, decoded. -->
  <xsl:template name="cell">
    <xsl:param name="row"/>
    <xsl:param name="i"/>
    <xsl:value-of select="kp:base64-decode($row/param[$i]/value)"/>
  </xsl:template>
</xsl:stylesheet>
