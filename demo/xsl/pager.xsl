<?xml version="1.0"?>
<!-- What the demo pages share of the agent: the pager's select of the
     containers a session may see (the agent shows environments only to the
     session the request names: an administrator sees every container, a
     container's user its own) and the columns the lists show. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:b="http://qxcp.local/xsl/cp/browse"
    xmlns:ui="http://qxcp.local/xsl/cp/ui" xmlns:str="http://exslt.org/strings"
    extension-element-prefixes="kp" exclude-result-prefixes="kp b ui str">

  <!-- The session's ticket: the pager shows environments only to a session. -->
  <xsl:param name="ticket"/>

  <!-- The container of the session's panel: its EID for a container's
       user, empty on the node's own panel. A single sign-on or a password
       restore names no domain in its log-on; the session's own value
       "eid" then tells (the node's panel keeps the EID of zeros there). -->
  <xsl:variable name="session-eid" select="string(kp:sesgetstr('eid'))"/>
  <xsl:variable name="session-container">
    <xsl:choose>
      <xsl:when test="string(kp:login()/login/domain) != ''"><xsl:value-of select="kp:login()/login/domain"/></xsl:when>
      <xsl:when test="translate($session-eid, '0-', '') != ''"><xsl:value-of select="$session-eid"/></xsl:when>
    </xsl:choose>
  </xsl:variable>

  <!-- The query parameters of the page's URL (name, value), decoded. -->
  <xsl:variable name="query" select="kp:getreq()/http_request/get/item"/>

  <!-- Rows a list page shows at a time: the user's choice of the settings
       page, kept in the web session under `page-size-key`, when it is one
       of `page-size-choices` ("|"-separated); else 20. -->
  <xsl:variable name="page-size-key" select="'rows-per-page'"/>
  <xsl:variable name="page-size-choices" select="'|10|20|50|100|'"/>
  <xsl:variable name="stored-page-size" select="string(kp:sesgetstr($page-size-key))"/>
  <xsl:variable name="page-size">
    <xsl:choose>
      <xsl:when test="$stored-page-size != '' and not(contains($stored-page-size, '|')) and
                      contains($page-size-choices, concat('|', $stored-page-size, '|'))">
        <xsl:value-of select="$stored-page-size"/>
      </xsl:when>
      <xsl:otherwise>20</xsl:otherwise>
    </xsl:choose>
  </xsl:variable>

  <!-- The pager's select of the containers whose name holds `search` as
       typed (all without one), by name as a person reads names (the
       pager's order), `page-size` rows from row `offset`. -->
  <xsl:template name="containers-select">
    <xsl:param name="search"/>
    <xsl:param name="offset" select="0"/>
    <xsl:param name="eid"/>
    <!-- The pattern's "%" and "_" would match any text and any character:
         each, and the escape character itself, goes behind the escape
         character. -->
    <xsl:variable name="literal" select="str:replace(str:replace(str:replace($search, '\', '\\'), '%', '\%'), '_', '\_')"/>
    <xsl:variable name="where">
      <xsl:text>pager.env.type = 'ct'</xsl:text>
      <xsl:if test="$eid != ''"> and pager.env.eid = '<xsl:value-of select="kp:sql-escape($eid)"/>'</xsl:if>
      <xsl:if test="$search != ''"> and pager.env.name like '%<xsl:value-of select="kp:sql-escape($literal)"/>%' escape '\'</xsl:if>
    </xsl:variable>
    <packet type="2"><target>pager</target><session><xsl:value-of select="$ticket"/></session><data><pager><select>
      <field>pager.env.eid</field><field>pager.env.name</field><field>pager.env.status</field>
      <field>pager.env.os</field><field>pager.env.addresses</field><field>pager.env.alert</field>
      <where><xsl:value-of select="kp:base64-encode($where)"/></where>
      <sort><field>pager.env.name</field></sort>
      <limit><count><xsl:value-of select="$page-size"/></count><offset><xsl:value-of select="$offset"/></offset></limit>
    </select></pager></data></packet>
  </xsl:template>

  <!-- The columns of a list row, by the pager's field names. -->
  <xsl:variable name="container-columns-tree">
    <col id="eid" qxa-id="env.eid"/>
    <col id="name" qxa-id="env.name"/>
    <col id="status" qxa-id="env.status"/>
    <col id="os" qxa-id="env.os"/>
    <col id="addresses" qxa-id="env.addresses"/>
    <col id="alert" qxa-id="env.alert"/>
  </xsl:variable>
</xsl:stylesheet>
