/* The events pane of every logged-on page (chrome.xsl writes the pane and
   its labels). Every two seconds it asks the pane's source (/cp/events)
   for the lines queued for the session since the last question and shows
   each, newest first, at most the last 50. A line is
     time,kind,scope,action,eid,progress,status,name,what,text
   with the environment's name and a task's operation in words given by the
   source in the session's language ("%" and "," in them as "%25" and
   "%2C"); only the text may hold commas. The lines shown are kept for the
   browser tab, so that the next page of the session shows them again: the
   source hands each line out once only. The reset line ("refresh") means
   lines were lost: the pane starts afresh and the page is read again. */
(function () {
  "use strict";

  var pane = document.getElementById("events");
  var list = document.getElementById("event-list");
  var none = document.getElementById("events-none");
  if (!pane || !list) return;

  var PERIOD = 2000;
  var KEEP = 50;
  var key = "qxcp-events:" + location.host + ":" + (pane.dataset.user || "");
  var shown = [];

  function label(name, fallback) {
    var text = pane.getAttribute("data-" + name);
    return text ? text : fallback;
  }

  // A field of words as the source escaped it.
  function field(text) {
    return text.replace(/%(25|2C)/g, function (all, code) { return code === "25" ? "%" : ","; });
  }

  function parse(text) {
    var fields = text.split(",");
    if (fields.length < 10) return null;
    return {
      time: parseInt(fields[0], 10) || 0,
      kind: fields[1],
      scope: fields[2],
      action: fields[3],
      eid: fields[4],
      progress: parseInt(fields[5], 10) || 0,
      status: parseInt(fields[6], 10) || 0,
      name: field(fields[7]),
      what: field(fields[8]),
      text: fields.slice(9).join(",")
    };
  }

  function span(className, text) {
    var s = document.createElement("span");
    s.className = className;
    s.textContent = text;
    return s;
  }

  function clock(seconds) {
    var when = new Date(seconds * 1000);
    try {
      return when.toLocaleTimeString(pane.dataset.lang || undefined);
    } catch (e) {
      return when.toTimeString().substring(0, 8);
    }
  }

  // One list item for an entry {line, seen}: the time (the line's own, else
  // when it arrived), the environment, what happened and the text.
  function item(entry) {
    var e = parse(entry.line);
    var li = document.createElement("li");
    li.className = "event kind-" + e.kind.replace(/[^a-z]/g, "");
    li.setAttribute("data-line", entry.line);
    var time = document.createElement("time");
    var seconds = e.time || entry.seen;
    time.dateTime = new Date(seconds * 1000).toISOString();
    time.textContent = clock(seconds);
    li.appendChild(time);
    // The environment by its name (by its EID when the agent's cache has
    // no name for it), the EID on hovering.
    if (e.eid) {
      var env = span("env", e.name || e.eid);
      env.title = e.eid;
      li.appendChild(env);
    }
    var what = label("kind-" + e.kind, e.kind);
    if (e.what) {
      what = e.what;
    } else if (e.kind === "status") {
      what += ": " + label("state-" + e.action, e.action);
    } else if (e.kind === "config") {
      what += ": " + label("config-" + e.action, e.action);
    } else if (e.action) {
      what += " " + e.action;
    }
    var whatSpan = span("what", what);
    // A task's own name, for whoever needs to find it in the logs.
    if (e.what && e.action) whatSpan.title = e.action;
    li.appendChild(whatSpan);
    if (e.kind === "progress") {
      var bar = document.createElement("progress");
      bar.max = 100;
      bar.value = Math.max(0, Math.min(100, e.progress));
      li.appendChild(bar);
      li.appendChild(span("percent", e.progress + "%"));
      li.appendChild(span("task-status", label("task-" + e.status, String(e.status))));
    }
    if (e.text) li.appendChild(span("text", e.text));
    return li;
  }

  function render() {
    while (list.firstChild) list.removeChild(list.firstChild);
    for (var i = shown.length - 1; i >= 0; --i) list.appendChild(item(shown[i]));
    if (none) none.hidden = shown.length > 0;
  }

  function save() {
    try {
      sessionStorage.setItem(key, JSON.stringify(shown));
    } catch (e) {
      /* Storage may be off: the pane then starts empty on every page. */
    }
  }

  function restore() {
    try {
      var kept = JSON.parse(sessionStorage.getItem(key) || "[]");
      if (Array.isArray(kept)) {
        shown = kept.filter(function (entry) {
          return entry && typeof entry.line === "string" && parse(entry.line);
        }).slice(-KEEP);
      }
    } catch (e) {
      shown = [];
    }
  }

  function take(text) {
    var now = Math.floor(Date.now() / 1000);
    var lines = text.split("\n");
    var added = false;
    for (var i = 0; i < lines.length; ++i) {
      var line = lines[i].replace(/\r$/, "");
      var e = line ? parse(line) : null;
      if (!e) continue;
      if (e.kind === "refresh") {
        shown = [];
        save();
        window.location.replace(window.location.pathname + window.location.search);
        return;
      }
      shown.push({ line: line, seen: now });
      added = true;
    }
    if (!added) return;
    if (shown.length > KEEP) shown = shown.slice(shown.length - KEEP);
    save();
    render();
  }

  // A line is handed out once: one a question asked while the browser
  // leaves the page would reach a page that is gone, and the next page
  // would never show it. So no question is asked from the moment the page
  // is being left; should the page stay after all (a cancelled navigation,
  // a download), the asking resumes.
  var LEAVING_FOR = 10000;
  var leftAt = 0;
  window.addEventListener("beforeunload", function () {
    leftAt = Date.now();
  });

  var stopped = false;
  function poll() {
    if (stopped) return;
    if (leftAt && Date.now() - leftAt < LEAVING_FOR) {
      window.setTimeout(poll, PERIOD);
      return;
    }
    fetch(pane.dataset.source, { credentials: "same-origin", cache: "no-store", redirect: "manual" })
      .then(function (r) {
        var type = r.headers.get("Content-Type") || "";
        // A page that is not the lines (the log-on page of an ended
        // session) ends the polling; a failed question is asked again.
        if (r.type === "opaqueredirect" || (r.ok && type.indexOf("text/plain") !== 0)) {
          stopped = true;
          return "";
        }
        if (!r.ok) return "";
        // How many answers the pane has had: the session's place in the
        // queue exists from the first one on.
        pane.setAttribute("data-polled", String(Number(pane.getAttribute("data-polled") || 0) + 1));
        return r.text();
      })
      .then(take)
      .catch(function () { /* asked again at the next period */ })
      .then(function () {
        if (!stopped) window.setTimeout(poll, PERIOD);
      });
  }

  // Logging out forgets what the session was shown.
  var logout = document.getElementById("logout-form");
  if (logout) {
    logout.addEventListener("submit", function () {
      try {
        sessionStorage.removeItem(key);
      } catch (e) {
        /* nothing kept */
      }
    });
  }

  restore();
  render();
  poll();
})();
