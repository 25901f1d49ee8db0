// The page around the emulator: starts DOSBox (js-dos) on the site's own
// bundle, changes the disk in drive A: for a set of several disks, notices
// when INSTALL has ended and offers what it installed on C: as a zip.
//
// The bundle's file system, as the emulator's file calls see it:
//   A/          the disk in drive A: (disk 1 at the start)
//   C/          drive C:, empty at the start
//   DISKS/N/    every disk of a set, for the disk changes
//   PAGE/       drive Y:, where the start-up batch leaves FINISHED when
//               INSTALL has returned
// js-dos and its emulator leak short global names, so everything here stays
// inside this function; window.tallysetWeb is the one name the page exports
// (for its test, and for anyone who wants to drive it from the console).
(function () {
    "use strict";

    const root = document.getElementById("tallyset");
    const screen = document.getElementById("screen");
    const statusLine = document.getElementById("status");
    const driveLabel = document.getElementById("drive");
    const nextDiskButton = document.getElementById("next-disk");
    const downloadButton = document.getElementById("download");
    const breakButton = document.getElementById("break");
    const diskCount = Number(root.dataset.disks) || 1;

    const state = { phase: "starting", disk: 1, changing: false };
    let ci = null;

    function say(text) { statusLine.textContent = text; }

    function child(node, name) {
        return node && node.nodes ? node.nodes.find((n) => n.name === name) || null : null;
    }

    // The files below a folder node, as paths relative to it ("SUB/FILE").
    function filesBelow(node, prefix, out) {
        for (const n of (node && node.nodes) || []) {
            if (n.nodes === null) out.push(prefix + n.name);
            else filesBelow(n, prefix + n.name + "/", out);
        }
        return out;
    }

    async function folderFiles(path) {
        let node = await ci.fsTree();
        for (const part of path.split("/")) node = child(node, part);
        return filesBelow(node, "", []);
    }

    // The files of a folder with their bytes: [{ name, data }].
    async function readFolder(path) {
        const files = [];
        for (const name of await folderFiles(path)) {
            files.push({ name, data: await ci.fsReadFile(path + "/" + name) });
        }
        return files;
    }

    function showDrive() {
        driveLabel.textContent = "Drive A: holds disk " + state.disk + " of " + diskCount + ".";
        const next = state.disk % diskCount + 1;
        nextDiskButton.textContent = "Put disk " + next + " in drive A:";
    }

    // Takes the disk in drive A: out and puts disk n in: the folder A/ gets
    // disk n's files. DOSBox reads the folder anew, as DOS reads a floppy
    // after a change.
    async function insertDisk(n) {
        if (!ci || state.changing || n < 1 || n > diskCount) return false;
        state.changing = true;
        nextDiskButton.disabled = true;
        try {
            for (const name of await folderFiles("A")) await ci.fsDeleteFile("A/" + name);
            for (const file of await readFolder("DISKS/" + n)) await ci.fsWriteFile("A/" + file.name, file.data);
            state.disk = n;
            showDrive();
        } finally {
            state.changing = false;
            nextDiskButton.disabled = false;
            screen.focus();
        }
        return true;
    }

    // ---- the zip of drive C: (stored entries, as any unzip reads them) ----
    const crcTable = (() => {
        const t = new Uint32Array(256);
        for (let n = 0; n < 256; n++) {
            let c = n;
            for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
            t[n] = c >>> 0;
        }
        return t;
    })();

    function crc32(bytes) {
        let c = 0xFFFFFFFF;
        for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xFF] ^ (c >>> 8);
        return (c ^ 0xFFFFFFFF) >>> 0;
    }

    function zip(files) {
        const now = new Date();
        const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
        const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
        const parts = [];
        const central = [];
        let offset = 0;
        let centralSize = 0;
        for (const file of files) {
            const name = new TextEncoder().encode(file.name);
            const crc = crc32(file.data);
            const common = (view, at) => {
                view.setUint16(at, 10, true); // version needed: 1.0, stored
                view.setUint16(at + 2, 0, true);
                view.setUint16(at + 4, 0, true);
                view.setUint16(at + 6, time, true);
                view.setUint16(at + 8, date, true);
                view.setUint32(at + 10, crc, true);
                view.setUint32(at + 14, file.data.length, true);
                view.setUint32(at + 18, file.data.length, true);
                view.setUint16(at + 22, name.length, true);
                view.setUint16(at + 24, 0, true);
            };
            const local = new Uint8Array(30);
            const lv = new DataView(local.buffer);
            lv.setUint32(0, 0x04034B50, true);
            common(lv, 4);
            parts.push(local, name, file.data);
            const entry = new Uint8Array(46);
            const cv = new DataView(entry.buffer);
            cv.setUint32(0, 0x02014B50, true);
            cv.setUint16(4, 10, true);
            common(cv, 6);
            cv.setUint32(42, offset, true);
            central.push(entry, name);
            offset += 30 + name.length + file.data.length;
            centralSize += 46 + name.length;
        }
        const end = new Uint8Array(22);
        const ev = new DataView(end.buffer);
        ev.setUint32(0, 0x06054B50, true);
        ev.setUint16(8, files.length, true);
        ev.setUint16(10, files.length, true);
        ev.setUint32(12, centralSize, true);
        ev.setUint32(16, offset, true);
        return new Blob([...parts, ...central, end], { type: "application/zip" });
    }

    async function zipOfC() { return zip(await readFolder("C")); }

    async function download() {
        const blob = await zipOfC();
        const link = document.createElement("a");
        link.href = URL.createObjectURL(blob);
        link.download = "drive-c.zip";
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        screen.focus();
    }

    // ---- start and end ----
    async function watchForEnd() {
        for (;;) {
            await new Promise((resolve) => setTimeout(resolve, 400));
            let tree;
            try { tree = await ci.fsTree(); } catch (e) { continue; }
            if (child(child(tree, "PAGE"), "FINISHED")) break;
        }
        state.phase = "finished";
        say("INSTALL has ended. The PC goes on at its DOS prompt.");
        downloadButton.hidden = false;
    }

    function started(commandInterface) {
        ci = commandInterface;
        state.phase = "running";
        say("INSTALL is running.");
        if (diskCount > 1) {
            document.getElementById("disk-help").hidden = false;
            driveLabel.hidden = false;
            nextDiskButton.hidden = false;
            showDrive();
        }
        screen.focus();
        watchForEnd();
    }

    // CTRL-BREAK: browsers hand the BREAK key to js-dos as its pause key, so
    // the page takes it first and sends CTRL-C, which the PC's break check
    // (CTRLBRK, started before INSTALL) takes as the break, as DOS does.
    function sendBreak() {
        if (ci) ci.simulateKeyPress(341, 67);  // left CTRL with C
        screen.focus();
    }
    function isBreak(e) { return e.key === "Cancel" || (e.code === "Pause" && e.ctrlKey); }
    window.addEventListener("keydown", (e) => {
        if (!isBreak(e)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        sendBreak();
    }, true);
    window.addEventListener("keyup", (e) => {
        if (!isBreak(e)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
    }, true);
    breakButton.addEventListener("click", sendBreak);

    nextDiskButton.addEventListener("click", () => insertDisk(state.disk % diskCount + 1));
    downloadButton.addEventListener("click", () => { download().catch((e) => say("The zip failed: " + e)); });
    screen.addEventListener("pointerdown", () => screen.focus());

    window.tallysetWeb = {
        state,
        ci: () => ci,
        insertDisk,
        readFolder,
        zipOfC,
    };

    if (location.protocol === "file:") {
        const text = "Open this page through a web server (http://...): browsers do not start the emulator from a file.";
        say(text);
        screen.classList.add("notice");
        screen.textContent = text;
        return;
    }

    Dos(screen, {
        url: root.dataset.bundle,
        // The emulator's own files, from this site: never from anywhere else.
        pathPrefix: new URL("js-dos/emulators/", document.baseURI).href,
        backend: "dosbox",
        backendLocked: true,
        renderBackend: "canvas",
        autoStart: true,
        kiosk: true,
        autoSave: false,
        noCloud: true,
        onEvent: (event, arg) => {
            if (event === "ci-ready") started(arg);
        },
    });
})();
