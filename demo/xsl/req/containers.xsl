<?xml version="1.0"?>
<!-- The container list, and the start or stop a button posts to it: the
     action goes to the agent in the session's name before any page is
     made, and the outcome (env-action-outcome) is handed to the screen
     container-action, which sends the browser on to the container's page;
     a reload there asks the agent nothing again. A visit of the list asks
     nothing here. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" xmlns:exsl="http://exslt.org/common"
    extension-element-prefixes="kp" exclude-result-prefixes="kp exsl">
  <xsl:import href="../pager.xsl"/>
  <xsl:import href="../env_actions.xsl"/>

  <xsl:variable name="method" select="string(kp:getreq()/http_request/env/item[name = 'REQUEST_METHOD']/value)"/>
  <xsl:variable name="posted-action" select="string(kp:postget('action'))"/>
  <xsl:variable name="posted-eid" select="normalize-space(kp:postget('eid'))"/>

  <xsl:template match="/">
    <xsl:choose>
      <xsl:when test="$method = 'POST' and ($posted-action != '' or $posted-eid != '')">
        <xsl:value-of select="kp:response('screens/container-action.xsl')"/>
        <packet>
          <action-outcome action="{$posted-action}" eid="{$posted-eid}">
            <xsl:choose>
              <xsl:when test="($posted-action = 'start' or $posted-action = 'stop') and $posted-eid != ''">
                <!-- Read before the agent is asked: an action that changes
                     nothing says so. -->
                <xsl:variable name="before" select="string(kp:envinfo($posted-eid)/*/env/status/state)"/>
                <xsl:variable name="answer">
                  <xsl:call-template name="env-action-send">
                    <xsl:with-param name="action" select="$posted-action"/>
                    <xsl:with-param name="eid" select="$posted-eid"/>
                  </xsl:call-template>
                </xsl:variable>
                <xsl:call-template name="env-action-outcome">
                  <xsl:with-param name="action" select="$posted-action"/>
                  <xsl:with-param name="answer" select="exsl:node-set($answer)"/>
                  <xsl:with-param name="before" select="$before"/>
                </xsl:call-template>
              </xsl:when>
              <xsl:otherwise>invalid</xsl:otherwise>
            </xsl:choose>
          </action-outcome>
        </packet>
      </xsl:when>
      <xsl:otherwise><packet/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
