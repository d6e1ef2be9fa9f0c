<?xml version="1.0"?>
<!-- What every demo page shares: the head with the panel's style sheet, the
     bar with the panel's places, the user and the way to log out, the
     card the page's own content stands in and, for a logged-on user, the
     pane of what happens meanwhile. A page calls "page" with its title,
     the place it belongs to and its content. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:kp="http://qxcp.local/xsl/cp" extension-element-prefixes="kp" exclude-result-prefixes="kp">
  <xsl:import href="language.xsl"/>
  <!-- "<!DOCTYPE html>": without it browsers lay the pages out in quirks
       mode. A page's own xsl:output adds to this one. -->
  <xsl:output method="html" doctype-system="about:legacy-compat"/>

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
        <meta name="viewport" content="width=device-width, initial-scale=1"/>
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
        <xsl:if test="$user != ''">
          <xsl:call-template name="events-pane"><xsl:with-param name="user" select="string($user)"/></xsl:call-template>
        </xsl:if>
      </body>
    </html>
  </xsl:template>

  <!-- The events pane: static/events.js polls /cp/events and shows each
       line in it. Everything it says in words comes from here, in the
       page's language: the labels of the kinds, the states and the task
       statuses as data- attributes. -->
  <xsl:template name="events-pane">
    <xsl:param name="user"/>
    <aside id="events" class="events" data-source="/cp/events" data-user="{$user}"
        data-kind-status="{kp:text('Status')}" data-kind-config="{kp:text('Configuration')}"
        data-kind-alert="{kp:text('Alert')}" data-kind-progress="{kp:text('Task')}"
        data-state-unknown="{kp:text('unknown')}" data-state-creating="{kp:text('creating')}"
        data-state-mounted="{kp:text('mounted')}" data-state-suspended="{kp:text('suspended')}"
        data-state-starting="{kp:text('starting')}" data-state-running="{kp:text('running')}"
        data-state-stopped="{kp:text('stopped')}" data-state-stopping="{kp:text('stopping')}"
        data-config-changed="{kp:text('changed')}"
        data-task-1="{kp:text('started')}" data-task-2="{kp:text('in progress')}"
        data-task-3="{kp:text('failed')}" data-task-4="{kp:text('finished')}"
        data-refreshed="{kp:text('Some events were missed; the page was reloaded.')}"
        data-lang="{$language}">
      <h2><kp:text>Events</kp:text></h2>
      <p id="events-none" class="muted"><kp:text>Nothing has happened since the pane started.</kp:text></p>
      <ol id="event-list" class="event-list"></ol>
    </aside>
    <script src="/static/events.js"></script>
  </xsl:template>
</xsl:stylesheet>
