<?xml version="1.0"?>
<!-- What every demo page shares: the head with the panel's style sheet, the
     bar with the panel's places, the user and the way to log out, and the
     card the page's own content stands in. A page calls "page" with its
     title, the place it belongs to and its content. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:import href="language.xsl"/>

  <xsl:param name="login"/>
  <!-- A container's session lives on that container's panel, which has no
       list of the node's containers: its log-on names the container, or
       (single sign-on, password restore) its session's value "eid" does. -->
  <xsl:variable name="chrome-on-container" select="string(kp:login()/login/domain) != '' or
      translate(string(kp:sesgetstr('eid')), '0-', '') != ''"/>

  <xsl:template name="page">
    <xsl:param name="title"/>
    <!-- "overview", "containers", "settings", or nothing (log-on and error
         pages). -->
    <xsl:param name="current"/>
    <xsl:param name="body"/>
    <!-- True on the page that ended the session: it shows no user and no
         places any more. -->
    <xsl:param name="ended" select="false()"/>
    <xsl:variable name="user">
      <xsl:if test="not($ended)"><xsl:value-of select="$login"/></xsl:if>
    </xsl:variable>
    <html lang="{$language}">
      <head>
        <title><xsl:value-of select="$title"/></title>
        <link rel="stylesheet" href="/static/panel.css"/>
      </head>
      <body>
        <header class="bar">
          <a class="brand" href="/cp/"><kp:text>Container panel</kp:text></a>
          <nav>
            <xsl:if test="$user != ''">
              <a href="/cp/">
                <xsl:if test="$current = 'overview'"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
                <kp:text>Overview</kp:text>
              </a>
              <xsl:if test="not($chrome-on-container)">
                <a href="/cp/containers">
                  <xsl:if test="$current = 'containers'"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
                  <kp:text>Containers</kp:text>
                </a>
              </xsl:if>
              <a href="/cp/settings">
                <xsl:if test="$current = 'settings'"><xsl:attribute name="class">current</xsl:attribute></xsl:if>
                <kp:text>Settings</kp:text>
              </a>
            </xsl:if>
          </nav>
          <xsl:if test="$user != ''">
            <span class="who" id="user"><kp:text>Logged on as %user<xsl:with-param name="user" select="string($user)"/></kp:text></span>
            <!-- A form, not a link: only a post from the panel's own page
                 ends the session (the cookie goes to no other site's post),
                 and a page that merely links here ends nothing. -->
            <form class="logout" id="logout-form" method="post" action="/cp/logout">
              <input type="submit" class="link" id="logout" name="logout" value="{kp:text('Log out')}"/>
            </form>
          </xsl:if>
          <xsl:call-template name="language-switch"/>
        </header>
        <main>
          <xsl:copy-of select="$body"/>
        </main>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
