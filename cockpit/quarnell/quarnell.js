/* The web console's page for quarnell-cli: it shows the host's array
 * controllers, adapters and history from the tool's JSON, and updates the
 * controllers the administrator selects, showing the tool's own progress
 * lines as they come and its own verdict at the end. */
"use strict";

(function () {
    const TOOL = "quarnell-cli";

    /* What quarnell-cli's exit statuses mean for the verbs this page runs. */
    const EXIT_MEANINGS = {
        common: {
            0: "success",
            64: "usage error, nothing was sent",
            65: "the lab file, lab state or recording was refused",
            66: "the lab file, lab state or recording is missing, unreadable or not a regular file",
            73: "the history, lab state, journal or recording cannot be written, nothing was sent",
            74: "the results could not be written; the run itself finished",
            77: "no right to open the SCSI devices",
        },
        list: {
            1: "a port was left out, or a controller failed an identity query",
        },
        devices: {
            1: "a port was left out",
        },
        history: {
            1: "the history could not be read",
        },
        update: {
            1: "the image cannot be opened or read",
            2: "not a usable image, nothing was sent",
            3: "the download failed and nothing was committed",
            4: "the commit failed",
            5: "it stopped after one or more controllers had committed the new firmware",
            6: "the confirmation was declined, nothing was reset",
            7: "a controller did not answer TEST UNIT READY after its reset",
            8: "a controller came back with the firmware text it had before",
            9: "a reset failed",
        },
    };

    const state = {
        admin: null,          // true, false, or null while not known
        groups: [],           // controllers, each with every path to it
        selected: new Set(),  // the lowest path number of each selected controller
        busy: false,
    };

    function $(id) { return document.getElementById(id); }

    function element(tag, text, className) {
        const e = document.createElement(tag);
        if (text !== undefined && text !== null) e.textContent = String(text);
        if (className) e.className = className;
        return e;
    }

    function cell(row, text, className) {
        const td = element("td", text, className);
        row.appendChild(td);
        return td;
    }

    function showProblem(id, text) {
        const box = $(id);
        box.textContent = text || "";
        box.hidden = !text;
    }

    function address(o) {
        return o.port + ":" + o.path_id + ":" + o.target_id + ":" + o.lun;
    }

    function orDash(text) {
        return text === null || text === undefined || text === "" ? "\u2014" : text;
    }

    function exitText(verb, result) {
        if (result.problem)
            return TOOL + " could not be run: " + result.message;
        if (result.signal)
            return TOOL + " was ended by signal " + result.signal;
        const meaning = (EXIT_MEANINGS[verb] || {})[result.status] || EXIT_MEANINGS.common[result.status];
        return TOOL + " exited with status " + result.status + (meaning ? " (" + meaning + ")" : "");
    }

    /* The tool's reasons from what it said on standard error: its own error
     * lines, which start with its name, or else its last lines. */
    function reasonLines(text) {
        const lines = (text || "").split(/\r|\n/).map(l => l.trim()).filter(l => l !== "");
        const own = lines.filter(l => l.startsWith(TOOL + ":"));
        return (own.length > 0 ? own : lines.slice(-3)).join("\n");
    }

    /* Runs quarnell-cli and settles with its status, standard output and
     * standard error, whatever the status. */
    function runTool(args, superuser) {
        return new Promise(resolve => {
            cockpit.spawn([TOOL].concat(args), { superuser, err: "message" })
                .then((out, err) => resolve({ status: 0, stdout: out || "", stderr: err || "" }))
                .catch((ex, out) => resolve({
                    status: ex.exit_status,
                    signal: ex.exit_signal,
                    problem: ex.problem,
                    message: ex.message,
                    stdout: out || "",
                    stderr: ex.problem ? "" : (ex.message || ""),
                }));
        });
    }

    function parseJson(text) {
        try {
            return JSON.parse(text);
        } catch (e) {
            return undefined;
        }
    }

    /* A verb's JSON, or the problem to show in its place. A status other than
     * 0 with JSON still shows the JSON (list and devices say there which port
     * or controller failed) together with the status and the tool's words. */
    function readVerb(verb, result) {
        const data = parseJson(result.stdout);
        let problem = null;
        if (result.status !== 0 || result.problem || result.signal) {
            problem = exitText(verb, result);
            const why = reasonLines(result.stderr);
            if (why) problem += ":\n" + why;
        } else if (data === undefined) {
            problem = TOOL + " gave no readable JSON";
        }
        return { data: Array.isArray(data) ? data : null, problem };
    }

    /* ---- administrative access ---- */

    function applyAdmin() {
        const note = $("admin-note");
        if (state.admin === false) {
            note.textContent = "Administrative access is off. Opening the host's SCSI devices needs root, so " +
                "this page shows only what an ordinary user may read, and no controller can be flashed, " +
                "reset or updated (nor an update rehearsed). Turn on administrative access at the top of " +
                "the web console to update firmware.";
            note.hidden = false;
        } else {
            note.hidden = true;
        }
        updateButtons();
    }

    /* ---- controllers ---- */

    /* One entry per controller: the list gives each path its own number and
     * names the other paths to the same controller in other_paths. */
    function groupControllers(entries) {
        const byNumber = new Map();
        entries.filter(e => !e.left_out).forEach(e => byNumber.set(e.number, e));
        const numbers = Array.from(byNumber.keys()).sort((a, b) => a - b);
        const seen = new Set();
        const groups = [];
        for (const n of numbers) {
            if (seen.has(n)) continue;
            const members = [n].concat(byNumber.get(n).other_paths || [])
                .filter(m => byNumber.has(m) && !seen.has(m))
                .sort((a, b) => a - b);
            members.forEach(m => seen.add(m));
            groups.push({ number: members[0], paths: members.map(m => byNumber.get(m)) });
        }
        return groups;
    }

    function controllerName(c) {
        return "#" + c.number + " " + [c.vendor, c.product, c.revision].filter(t => t).join(" ");
    }

    function failureText(f) {
        if (!f) return null;
        if (typeof f === "string") return f;
        return f.text || f.reason || f.message || JSON.stringify(f);
    }

    function renderControllers(entries) {
        const body = $("controllers").querySelector("tbody");
        body.textContent = "";
        state.groups = groupControllers(entries);
        const numbers = new Set(state.groups.map(g => g.number));
        state.selected.forEach(n => { if (!numbers.has(n)) state.selected.delete(n); });

        for (const g of state.groups) {
            const c = g.paths[0];
            const row = element("tr");
            row.dataset.number = g.number;
            const pick = element("input");
            pick.type = "checkbox";
            pick.checked = state.selected.has(g.number);
            pick.setAttribute("aria-label", "Select controller #" + g.number);
            pick.addEventListener("change", () => {
                if (pick.checked) state.selected.add(g.number); else state.selected.delete(g.number);
                hideConfirm();
                updateButtons();
            });
            cell(row, null, "pick").appendChild(pick);
            cell(row, controllerName(c), "name");
            cell(row, orDash(c.serial), "serial");
            cell(row, orDash(c.identifier), "identifier");
            cell(row, orDash(c.slot), "slot");
            cell(row, orDash(c.parameter_text), "firmware");
            const paths = cell(row, null, "paths");
            for (const p of g.paths) paths.appendChild(element("div", "#" + p.number + " at " + address(p)));
            const problems = g.paths.map(p => failureText(p.failure)).filter(t => t);
            const problem = cell(row, problems.length ? problems.join("; ") : "", "problem-cell");
            if (problems.length) problem.classList.add("bad");
            body.appendChild(row);
        }
        for (const e of entries.filter(e => e.left_out)) {
            const row = element("tr", null, "left-out");
            cell(row, "");
            const td = cell(row, "Port " + e.port + (e.location ? " (" + e.location + ")" : "") +
                " was left out: " + (e.reason || e.error), "bad");
            td.colSpan = 7;
            body.appendChild(row);
        }
        $("controllers-empty").hidden = state.groups.length > 0;
        updateButtons();
    }

    function loadControllers() {
        return runTool(["list", "--json"], "try").then(result => {
            const verb = readVerb("list", result);
            showProblem("list-problem", verb.problem);
            renderControllers(verb.data || []);
        });
    }

    /* ---- adapters and devices ---- */

    function renderDevices(adapters) {
        const box = $("devices");
        box.textContent = "";
        for (const a of adapters) {
            const block = element("div", null, "adapter");
            if (a.left_out) {
                block.appendChild(element("h3", "Port " + a.port));
                block.appendChild(element("p", "Left out: " + (a.reason || a.error) +
                    (a.location ? " (" + a.location + ")" : ""), "bad"));
                box.appendChild(block);
                continue;
            }
            block.appendChild(element("h3", "Port " + a.port + ": " + (a.description || a.name || a.driver || "")));
            const facts = [a.name, a.driver ? "driver " + a.driver : "", a.location,
                a.fibre_channel ? "Fibre Channel" : "", a.buses + (a.buses === 1 ? " bus" : " buses")];
            block.appendChild(element("p", facts.filter(t => t).join(", "), "quiet"));
            const table = element("table", null, "devices");
            const head = element("tr");
            ["Address", "Type", "Inquiry", "Claimed", "Handle"].forEach(h => head.appendChild(element("th", h)));
            table.appendChild(element("thead")).appendChild(head);
            const body = table.appendChild(element("tbody"));
            for (const d of a.devices || []) {
                const row = element("tr");
                cell(row, a.port + ":" + d.path_id + ":" + d.target_id + ":" + d.lun);
                cell(row, d.device_type === null ? "\u2014" : d.device_type);
                cell(row, d.inquiry_text);
                cell(row, d.claimed ? "yes" : "no");
                cell(row, d.handle);
                body.appendChild(row);
            }
            block.appendChild(table);
            box.appendChild(block);
        }
        if (adapters.length === 0) box.appendChild(element("p", "No adapter was found.", "quiet"));
    }

    function loadDevices() {
        return runTool(["devices", "--json"], "try").then(result => {
            const verb = readVerb("devices", result);
            showProblem("devices-problem", verb.problem);
            renderDevices(verb.data || []);
        });
    }

    /* ---- history ---- */

    function renderHistory(rows) {
        const body = $("history").querySelector("tbody");
        body.textContent = "";
        const newestFirst = rows.slice().sort((a, b) => b.id - a.id);
        for (const h of newestFirst) {
            const row = element("tr");
            row.dataset.id = h.id;
            cell(row, h.started_at);
            cell(row, h.action + (h.face ? " (" + h.face + ")" : ""));
            const c = h.controller || {};
            cell(row, (c.serial || c.identifier || c.inquiry_text || "") + " at " + address(c));
            cell(row, h.state, h.state === "succeeded" ? "good" : "bad");
            const result = [h.result_text, h.reason].filter(t => t).join(": ");
            cell(row, result || "\u2014");
            cell(row, orDash(h.parameter_before) + " \u2192 " + orDash(h.parameter_after));
            cell(row, h.image_sha256 ? h.image_sha256.slice(0, 12) + "\u2026" : "\u2014", "mono");
            body.appendChild(row);
        }
        $("history-empty").hidden = rows.length > 0;
    }

    function loadHistory() {
        return runTool(["history", "--json"], "try").then(result => {
            const verb = readVerb("history", result);
            showProblem("history-problem", verb.problem);
            renderHistory(verb.data || []);
        });
    }

    /* The page is marked busy while it reads or runs anything, for assistive
     * technology and for anyone watching it. */
    let pending = 0;
    function busyWhile(promise) {
        pending += 1;
        document.body.setAttribute("aria-busy", "true");
        return promise.finally(() => {
            pending -= 1;
            if (pending === 0) document.body.setAttribute("aria-busy", "false");
        });
    }

    function refresh() {
        return busyWhile(Promise.all([loadControllers(), loadDevices(), loadHistory()]));
    }

    /* ---- updates ---- */

    function imageChoice() {
        if ($("source-path").checked) {
            const path = $("image-path").value.trim();
            return path ? { path, name: path } : null;
        }
        const file = $("image-file").files[0];
        return file ? { file, name: file.name } : null;
    }

    function selectedGroups() {
        return state.groups.filter(g => state.selected.has(g.number));
    }

    function describeGroup(g) {
        const c = g.paths[0];
        let text = controllerName(c);
        if (c.serial) text += ", serial " + c.serial;
        text += ", at " + g.paths.map(address).join(" and ");
        return text;
    }

    function updateButtons() {
        const ready = state.admin === true && !state.busy && selectedGroups().length > 0 && imageChoice() !== null;
        $("rehearse").disabled = !ready;
        $("update").disabled = !ready;
        $("refresh").disabled = state.busy;
        const n = selectedGroups().length;
        $("selection").textContent = n === 0
            ? "Select the controllers to update in the table above."
            : n + (n === 1 ? " controller" : " controllers") + " selected: " +
              selectedGroups().map(g => "#" + g.number).join(", ") + ".";
    }

    function hideConfirm() {
        $("confirm").hidden = true;
    }

    function askConfirmation() {
        const groups = selectedGroups();
        const image = imageChoice();
        if (!image || groups.length === 0) return;
        $("confirm-text").textContent = "Write the firmware image " + image.name + " into " +
            (groups.length === 1 ? "this controller" : "these " + groups.length + " controllers") +
            " and reset " + (groups.length === 1 ? "it" : "them") + "?";
        const list = $("confirm-list");
        list.textContent = "";
        groups.forEach(g => list.appendChild(element("li", describeGroup(g))));
        $("confirm").hidden = false;
        $("confirm-yes").focus();
    }

    /* The run's table: one row per controller, filled from the tool's
     * progress lines as they come and from its JSON at the end. */
    function startRunTable(groups, rehearsal) {
        $("run").hidden = false;
        $("run-title").textContent = rehearsal ? "Rehearsal (dry run): nothing is sent to the controllers"
            : "Update";
        const body = $("run-table").querySelector("tbody");
        body.textContent = "";
        const rows = new Map();
        for (const g of groups) {
            const row = element("tr");
            row.dataset.number = g.number;
            cell(row, describeGroup(g));
            const progressCell = cell(row, null, "progress");
            const bar = element("progress");
            bar.max = 1;
            bar.value = 0;
            const step = element("div", "waiting for its turn", "step");
            progressCell.appendChild(bar);
            progressCell.appendChild(step);
            const outcome = cell(row, "", "outcome");
            body.appendChild(row);
            rows.set(g.number, { row, bar, step, outcome });
        }
        $("run-outcome").textContent = "";
        $("run-outcome").className = "";
        $("run-log").textContent = "";
        return rows;
    }

    function progressLine(rows, line) {
        $("run-log").textContent += line + "\n";
        const m = /#(\d+)/.exec(line);
        if (!m) return;
        const r = rows.get(Number(m[1]));
        if (!r) return;
        r.step.textContent = line;
        const block = /block (\d+) of (\d+)/.exec(line);
        if (block) {
            r.bar.max = Number(block[2]);
            r.bar.value = Number(block[1]);
        }
    }

    function lineReader(onLine) {
        let partial = "";
        return {
            feed(chunk) {
                partial += chunk;
                const parts = partial.split(/\r\n|\r|\n/);
                partial = parts.pop();
                parts.filter(l => l !== "").forEach(onLine);
            },
            end() {
                if (partial !== "") onLine(partial);
                partial = "";
            },
        };
    }

    function showOutcome(rows, entries, result, rehearsal, said) {
        const byNumber = new Map((entries || []).map(e => [e.number, e]));
        let allUpdated = entries !== null && rows.size > 0;
        // The tool says in each entry whether it rehearsed; a report that
        // disagrees with the run that was asked for is never taken as success.
        const mismatched = (entries || []).filter(e => typeof e.rehearsal === "boolean" && e.rehearsal !== rehearsal);
        for (const [number, r] of rows) {
            const e = byNumber.get(number);
            r.outcome.classList.remove("good", "bad");
            if (!e) {
                allUpdated = false;
                r.outcome.textContent = "no outcome reported";
                r.outcome.classList.add("bad");
                continue;
            }
            const before = e.before ? orDash(e.before.parameter_text) : "?";
            const after = e.after ? orDash(e.after.parameter_text) : "?";
            const rehearsed = typeof e.rehearsal === "boolean" ? e.rehearsal : rehearsal;
            if (e.state === "updated") {
                r.outcome.textContent = (rehearsed ? "would be updated: " : "updated: ") + before + " \u2192 " + after;
                r.outcome.classList.add("good");
                r.bar.value = r.bar.max;
                r.step.textContent = "done";
            } else if (e.state === "not attempted") {
                allUpdated = false;
                r.outcome.textContent = "not attempted";
                r.step.textContent = "the run stopped before this controller";
            } else {
                allUpdated = false;
                let text = (e.state || "failed") + ": " + (e.result_text || "no reason given");
                if (e.reason) text += " (" + e.reason + ")";
                if (e.result !== null && e.result !== undefined) text += ", result " + e.result;
                r.outcome.textContent = text;
                r.outcome.classList.add("bad");
            }
        }

        const outcome = $("run-outcome");
        const status = exitText("update", result);
        if (mismatched.length > 0) {
            outcome.textContent = (rehearsal ? "A rehearsal was asked for, but " + TOOL + " reports a real run"
                : "An update was asked for, but " + TOOL + " reports a rehearsal") +
                " for " + mismatched.map(e => "#" + e.number).join(", ") + "; " + status + ".";
            outcome.className = "bad";
        } else if (result.status === 0 && !result.problem && !result.signal && allUpdated) {
            outcome.textContent = rehearsal
                ? "Rehearsal finished: " + TOOL + " reports every selected controller would be updated. Nothing was sent."
                : TOOL + " reports every selected controller updated.";
            outcome.className = "good";
        } else {
            let text = (rehearsal ? "Rehearsal: " : "") + status;
            if (result.status === 0 && !allUpdated) text += ", but it did not report every controller updated";
            const why = reasonLines(said);
            if (why) text += ".\n" + why;
            outcome.textContent = text;
            outcome.className = "bad";
        }
    }

    function spawnText(args, superuser) {
        return new Promise((resolve, reject) => {
            cockpit.spawn(args, { superuser, err: "message" })
                .then(out => resolve(out))
                .catch(ex => reject(ex));
        });
    }

    /* Runs update with its standard output into a file in the run's own
     * directory and its standard error to the page as it comes: the progress
     * lines arrive while the controllers are flashed, and the JSON is read
     * once the tool has ended. */
    function streamUpdate(dir, args, onLine) {
        const reader = lineReader(onLine);
        const resultFile = dir + "/result.json";
        return new Promise(resolve => {
            const proc = cockpit.spawn(
                ["/bin/sh", "-c", 'out=$1; shift; exec "$@" 2>&1 >"$out"', "sh", resultFile, TOOL].concat(args),
                { superuser: "require", err: "out" });
            proc.stream(chunk => reader.feed(chunk));
            proc.then(() => ({ status: 0 }), ex => ({
                status: ex.exit_status, signal: ex.exit_signal, problem: ex.problem, message: ex.message,
            })).then(result => {
                reader.end();
                return cockpit.file(resultFile, { superuser: "require" }).read()
                    .then(text => { result.stdout = text || ""; return result; },
                          () => { result.stdout = ""; return result; });
            }).then(resolve);
        });
    }

    async function runUpdate(rehearsal) {
        const groups = selectedGroups();
        const image = imageChoice();
        if (state.busy || groups.length === 0 || image === null) return;
        let done;
        busyWhile(new Promise(resolve => { done = resolve; }));
        hideConfirm();
        state.busy = true;
        updateButtons();
        const rows = startRunTable(groups, rehearsal);
        let said = "";
        let dir = null;
        try {
            dir = (await spawnText(["mktemp", "-d", "-t", "quarnell-cockpit.XXXXXXXX"], "require")).trim();
            let imagePath = image.path;
            if (image.file) {
                imagePath = dir + "/image.bin";
                const bytes = new Uint8Array(await image.file.arrayBuffer());
                await cockpit.file(imagePath, { superuser: "require", binary: true }).replace(bytes);
            }
            const args = ["update", imagePath, "--controller", groups.map(g => g.number).join(","),
                "--json", "--yes"];
            if (rehearsal) args.push("--dry-run");
            const result = await streamUpdate(dir, args, line => {
                said += line + "\n";
                progressLine(rows, line);
            });
            const data = parseJson(result.stdout);
            showOutcome(rows, Array.isArray(data) ? data : null, result, rehearsal, said);
        } catch (ex) {
            const outcome = $("run-outcome");
            outcome.textContent = "The update could not be started: " + (ex.message || String(ex)) +
                ". Nothing was run.";
            outcome.className = "bad";
            for (const r of rows.values()) r.step.textContent = "not started";
        } finally {
            if (dir) await spawnText(["rm", "-rf", "--", dir], "require").catch(() => {});
            state.busy = false;
            updateButtons();
            await refresh();
            done();
        }
    }

    /* ---- start ---- */

    function init() {
        const permission = cockpit.permission({ admin: true });
        const onPermission = () => {
            state.admin = permission.allowed;
            applyAdmin();
        };
        permission.addEventListener("changed", onPermission);
        onPermission();

        $("refresh").addEventListener("click", () => refresh());
        $("rehearse").addEventListener("click", () => runUpdate(true));
        $("update").addEventListener("click", askConfirmation);
        $("confirm-yes").addEventListener("click", () => runUpdate(false));
        $("confirm-no").addEventListener("click", hideConfirm);
        for (const id of ["image-file", "image-path", "source-upload", "source-path"]) {
            $(id).addEventListener("input", () => { hideConfirm(); updateButtons(); });
            $(id).addEventListener("change", () => { hideConfirm(); updateButtons(); });
        }
        refresh();
    }

    document.addEventListener("DOMContentLoaded", init);
}());
