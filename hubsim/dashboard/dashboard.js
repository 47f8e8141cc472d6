// hubsim dashboard: keeps the page current through the control interface
// (one poll a second) and drives its switches.  Only documented control
// calls are used; everything a box sent is put into the page as text.
"use strict";

(function () {
  const POLL_MS = 1000;
  const SHOWN_REQUESTS = 200;
  const SHOWN_LOGS = 200;
  const $ = (id) => document.getElementById(id);
  const shown = {};  // section -> JSON text last drawn

  document.documentElement.classList.remove("nojs");
  document.documentElement.classList.add("js");

  // ---- control calls ----
  async function call(method, path, body) {
    const init = { method: method, headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    let js = null;
    try { js = await res.json(); } catch (e) { js = null; }
    if (!js || js.ok !== true) {
      throw new Error((js && js.error) || (method + " " + path + ": HTTP " + res.status));
    }
    return js;
  }

  function say(text, bad) {
    const p = $("message");
    p.textContent = text;
    p.classList.toggle("bad", !!bad);
  }

  async function steer(what, method, path, body) {
    try {
      const js = await call(method, path, body);
      say(what + ": done");
      refresh();
      return js;
    } catch (e) {
      say(what + ": " + e.message, true);
      return null;
    }
  }

  // ---- drawing ----
  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function row(cells, attrs) {
    const tr = document.createElement("tr");
    for (const c of cells) tr.appendChild(c);
    for (const k in attrs || {}) tr.setAttribute(k, attrs[k]);
    return tr;
  }
  function emptyRow(n, text) {
    const td = el("td", text);
    td.colSpan = n;
    return row([td], { class: "empty" });
  }
  function fill(id, rows) {
    $(id).replaceChildren(...rows);
  }
  const shownValue = (v) => (typeof v === "string" ? v : JSON.stringify(v));
  // The facts of a join or update, folded: "N facts", opened on a click.
  function facts(obj, key) {
    if (!obj || typeof obj !== "object" || Object.keys(obj).length === 0) return el("td", "none", "none");
    const td = el("td");
    const details = el("details");
    details.dataset.key = key;
    const names = Object.keys(obj).sort();
    details.appendChild(el("summary", names.length + (names.length === 1 ? " fact" : " facts")));
    const ul = el("ul", null, "facts");
    for (const k of names) {
      const li = el("li");
      li.appendChild(el("b", k));
      li.appendChild(document.createTextNode(" " + shownValue(obj[k])));
      ul.appendChild(li);
    }
    details.appendChild(ul);
    td.appendChild(details);
    return td;
  }
  const pad = (n, w) => String(n).padStart(w, "0");
  function utcTime(seconds) {
    const d = new Date(seconds * 1000);
    return d.getUTCFullYear() + "-" + pad(d.getUTCMonth() + 1, 2) + "-" + pad(d.getUTCDate(), 2) + " " +
      pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" + pad(d.getUTCSeconds(), 2);
  }
  function utcClock(ms) {
    const d = new Date(ms);
    return pad(d.getUTCHours(), 2) + ":" + pad(d.getUTCMinutes(), 2) + ":" + pad(d.getUTCSeconds(), 2) + "." +
      pad(d.getUTCMilliseconds(), 3);
  }
  function button(text, onClick, attrs) {
    const b = el("button", text);
    b.type = "button";
    for (const k in attrs || {}) b.setAttribute(k, attrs[k]);
    b.addEventListener("click", onClick);
    return b;
  }
  function withButton(b) {
    const td = el("td", null, "js-only");
    td.appendChild(b);
    return td;
  }

  function drawBoxes(boxes) {
    // What a person folded out stays open when the boxes are drawn again.
    const opened = new Set([...document.querySelectorAll("#boxes-body details[open]")].map((d) => d.dataset.key));
    const names = Object.keys(boxes).sort();
    fill("boxes-body", names.length === 0 ? [emptyRow(8, "no box yet")] : names.map((sn) => {
      const box = boxes[sn];
      const updates = box.updates || [];
      const joined = box.known === true;
      const forget = withButton(button("forget", () => steer("forget " + sn, "POST", "/boxes/forget", { sn: sn }),
                                       { "data-forget": sn }));
      if (!joined) forget.firstChild.disabled = true;
      return row([el("td", sn, "sn"), el("td", joined ? "joined" : "forgotten", joined ? "state joined" : "state forgotten"),
                  el("td", box.token_set ? "set" : "not set", "token"), facts(box.facts, sn + "/join"),
                  facts(updates.length ? updates[updates.length - 1] : null, sn + "/update"), el("td", updates.length),
                  el("td", (box.logs || []).length), forget], { "data-sn": sn });
    }));
    for (const d of document.querySelectorAll("#boxes-body details")) d.open = opened.has(d.dataset.key);
    // The box filter offers every box.
    const select = $("filter-box");
    const wanted = select.value;
    const options = [["", "every box"]].concat(names.map((sn) => [sn, sn]));
    if (wanted && names.indexOf(wanted) < 0) options.push([wanted, wanted]);
    select.replaceChildren(...options.map(([v, t]) => {
      const o = el("option", t);
      o.value = v;
      o.selected = v === wanted;
      return o;
    }));
  }

  // A WebAPI answer carries its code; a download answers with its HTTP status
  // (200 the file, 304 the box's copy is current).  Only a failure is drawn
  // in the error colour.
  function result(r) {
    if (r.code !== undefined) return r.code === 0 ? "ok" : "error " + r.code;
    if (r.status === 200) return "ok";
    if (r.status === 304) return "not modified";
    return r.status === 0 ? "no answer" : "HTTP " + r.status;
  }
  function resultClass(res) {
    if (res === "ok") return "result ok";
    return res === "not modified" ? "result notmodified" : "result failed";
  }
  function drawRequests(requests) {
    const rows = requests.slice().reverse().map((r) => {
      const form = r.form || {};
      const res = result(r);
      return row([el("td", utcClock(r.time_ms || 0)), el("td", r.box || ""), el("td", r.listener),
                  el("td", form.api || ""), el("td", form.method || ""),
                  el("td", res, resultClass(res)),
                  el("td", r.sealed ? "sealed" : "plain"), el("td", r.fault || "")]);
    });
    fill("requests-body", rows.length ? rows : [emptyRow(8, "no request yet")]);
  }

  function drawLogs(entries, lang) {
    // Newest first.
    const logs = entries.slice().reverse().map((e) => ({ sn: e.sn, rec: e.record || {} }));
    const rows = logs.slice(0, SHOWN_LOGS).map(({ sn, rec }) => {
      const level = String(rec.level || "");
      const badge = el("td");
      badge.appendChild(el("span", level, "level level-" + level));
      const text = rec.log && typeof rec.log[lang] === "string" ? el("td", rec.log[lang], "text")
                                                                : el("td", "no text in " + lang, "text none");
      return row([el("td", utcTime(rec.happen_time || 0)), el("td", sn), badge, text,
                  el("td", rec.username || ""), el("td", rec.extra_info || "")]);
    });
    fill("logs-body", rows.length ? rows : [emptyRow(6, "no log record yet")]);
  }

  function drawListeners(listeners) {
    fill("listeners-body", listeners.map((l) => {
      const open = l.open === true;
      const verb = open ? "close" : "open";
      const b = button(verb, () => steer(verb + " " + l.name, "POST", "/listeners/" + verb, { name: l.name }),
                       { ["data-" + verb]: l.name });
      return row([el("td", l.name), el("td", l.tls ? "https" : "http"), el("td", l.port),
                  el("td", open ? "open" : "closed", open ? "state open" : "state closed"), withButton(b)],
                 { "data-name": l.name });
    }));
  }

  function drawFaults(faults) {
    fill("faults-body", faults.length === 0 ? [emptyRow(5, "no fault: every request is answered normally")]
      : faults.map((f) => {
        const details = Object.assign({}, f);
        for (const k of ["api", "method", "kind", "count"]) delete details[k];
        const count = typeof f.count === "number" && f.count >= 0 ? String(f.count) : "every time";
        return row([el("td", f.api || ""), el("td", f.method || ""), el("td", f.kind),
                    el("td", Object.keys(details).length ? JSON.stringify(details) : ""), el("td", count)]);
      }));
  }

  // Draws a section only when what it shows changed (keeps the page still).
  function draw(name, data, fn) {
    const text = JSON.stringify(data);
    if (shown[name] === text) return;
    shown[name] = text;
    fn();
  }

  // ---- polling ----
  let timer = null;
  let busy = false;
  async function refresh() {
    if (busy) return;
    busy = true;
    clearTimeout(timer);
    const box = $("filter-box").value;
    const api = $("filter-api").value.trim();
    const lang = $("lang").value;
    const query = "?last=" + SHOWN_REQUESTS + (box ? "&box=" + encodeURIComponent(box) : "") +
                  (api ? "&api=" + encodeURIComponent(api) : "");
    try {
      const [boxes, requests, logs, listeners, faults] = await Promise.all([
        call("GET", "/boxes?tokens=hidden"), call("GET", "/requests" + query), call("GET", "/logs"), call("GET", "/listeners"),
        call("GET", "/faults")]);
      draw("boxes", boxes.boxes, () => drawBoxes(boxes.boxes));
      draw("requests", requests.requests, () => drawRequests(requests.requests));
      draw("logs", [lang, logs.logs], () => drawLogs(logs.logs, lang));
      draw("listeners", listeners.listeners, () => drawListeners(listeners.listeners));
      draw("faults", faults.faults, () => drawFaults(faults.faults));
      $("live").textContent = "live, updated " + utcClock(Date.now()) + " UTC";
      $("live").className = "live";
      document.body.classList.remove("stale");
    } catch (e) {
      $("live").textContent = "control interface not answering: " + e.message;
      $("live").className = "down";
      // What the page shows is from before: the listeners' states are no longer known.
      document.body.classList.add("stale");
    }
    busy = false;
    timer = setTimeout(refresh, POLL_MS);
  }

  // The filters and the language change the address too, so a reload keeps them.
  function remember() {
    const params = new URLSearchParams();
    if ($("filter-box").value) params.set("box", $("filter-box").value);
    if ($("filter-api").value.trim()) params.set("api", $("filter-api").value.trim());
    if ($("lang").value !== "enu") params.set("lang", $("lang").value);
    const q = params.toString();
    history.replaceState(null, "", q ? "/?" + q : "/");
    refresh();
  }
  $("filter").addEventListener("submit", (e) => { e.preventDefault(); remember(); });
  $("language").addEventListener("submit", (e) => { e.preventDefault(); remember(); });
  $("filter-box").addEventListener("change", remember);
  $("filter-api").addEventListener("change", remember);
  $("lang").addEventListener("change", remember);

  // ---- switches ----
  $("fault-form").addEventListener("submit", (e) => {
    e.preventDefault();
    const f = e.target.elements;
    const fault = { api: f.api.value.trim() || "*", kind: f.kind.value };
    if (f.method.value.trim()) fault.method = f.method.value.trim();
    if (fault.kind === "error") fault.code = parseInt(f.code.value, 10);
    if (fault.kind === "delay") fault.ms = parseInt(f.ms.value, 10);
    if (f.count.value) fault.count = parseInt(f.count.value, 10);
    steer("fault " + fault.kind + " for " + fault.api, "POST", "/faults", fault);
  });
  $("clear-faults").addEventListener("click", () => steer("clear faults", "DELETE", "/faults"));
  $("token-form").addEventListener("submit", async (e) => {
    e.preventDefault();
    const token = e.target.elements.token.value.trim();
    const js = await steer("join token", "POST", "/join-tokens", token ? { token: token } : {});
    if (js) $("token-made").textContent = js.token;
  });

  refresh();
})();
