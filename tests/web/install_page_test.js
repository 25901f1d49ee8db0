// The page of `tallyset web` in a real browser: headless Chromium (the one
// on PATH, or TALLYSET_CHROMIUM) driven by puppeteer-core, installing a disk
// set made here as a visitor would.
//
//   node install_page_test.js CASE
//
// For each case: the product files are made from bytes, the disks with the
// kit's own tools (`tallyset settings` on the DOS INSTALL.COM, and for
// archive mode `tallyset pack` and `tallyset sfx --dos`), the site with
// `tallyset web`, served on 127.0.0.1. The page must show the installer's
// screen, take ENTER and Y from the keyboard, let the visitor change disks,
// and end; then drive C:, read back through the emulator's file calls and
// through the page's zip download, must hold the product byte for byte.
// Every request must stay on the site. Screenshots of the installer's
// screen and of the end go to TALLYSET_WEB_ARTIFACTS and must not be blank.
//
// Exit code 0 passed, 1 failed, 77 skipped (no browser could start; said on
// standard output).
"use strict";

const assert = require("assert");
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const buildDir = process.env.TALLYSET_BUILD_DIR;
const modules = process.env.TALLYSET_WEB_MODULES || (buildDir && path.join(buildDir, "web", "node_modules"));
const artifacts = process.env.TALLYSET_WEB_ARTIFACTS || path.join(os.tmpdir(), "tallyset-web-artifacts");
const { serve } = require(path.join(__dirname, "..", "..", "web", "serve.js"));

const skipped = 77;

// ---- the product, from bytes ----
function bytesOf(seed, size) {
    const out = Buffer.alloc(size);
    let x = seed >>> 0 || 1;
    for (let i = 0; i < size; i++) {
        x ^= x << 13; x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5; x >>>= 0;
        out[i] = x & 0xFF;
    }
    return out;
}

const everyByte = Buffer.from(Array.from({ length: 1024 }, (_, i) => i & 0xFF));
const readMe = Buffer.from("Ledger for DOS\r\nRead this first.\r\n\x1A", "latin1");

// Each case: the product's files disk by disk (name -> bytes), the
// installer's settings, and the target folder. A copy-mode disk holds the
// product files themselves, and C: gets every file of every disk (INSTALL.COM
// too); an archive-mode disk holds its self-extracting file instead (named by
// `archives`, made by `tallyset pack` and `tallyset sfx --dos` with the
// method in `methods`), and C: gets the product files.
const cases = {
    CopyModeOneDisk: {
        product: [{ "READ.ME": readMe, "LEDGER.DAT": bytesOf(7, 40000), "EMPTY.TXT": Buffer.alloc(0),
                    "BYTES.BIN": everyByte }],
        settings: ["default_target=C:\\LEDGER", "disk_count=1", "archive_name=", "space_needed=50000",
                   "exit_in_target=Y", "keystroke_text=", "execute_keys="],
        target: "LEDGER",
    },
    // The second disk is put in with the page's button when INSTALL asks
    // for it; COPY then takes disk 2's files only.
    CopyModeTwoDisks: {
        product: [{ "READ.ME": readMe, "PART1.DAT": bytesOf(11, 30000) },
                  { "PART2.DAT": bytesOf(12, 30000), "EMPTY.TXT": Buffer.alloc(0), "BYTES.BIN": everyByte }],
        settings: ["default_target=C:\\LEDGER", "disk_count=2", "archive_name=", "space_needed=70000",
                   "exit_in_target=N", "keystroke_text=", "execute_keys="],
        target: "LEDGER",
    },
    ArchiveModeOneDisk: {
        product: [{ "READ.ME": readMe, "LEDGER.DAT": bytesOf(21, 60000), "EMPTY.TXT": Buffer.alloc(0),
                    "BYTES.BIN": everyByte }],
        archives: ["SCRIBX.EXE"],
        methods: ["11"],
        settings: ["default_target=C:\\LEDGER", "disk_count=1", "archive_name=SCRIBX.EXE", "space_needed=70000",
                   "exit_in_target=Y", "keystroke_text=", "execute_keys="],
        target: "LEDGER",
    },
    // INSTALL runs A:\SCRIBX1, then A:\SCRIBX2 from the disk put in.
    ArchiveModeTwoDisksNumbered: {
        product: [{ "READ.ME": readMe, "PART1.DAT": bytesOf(31, 30000) },
                  { "PART2.DAT": bytesOf(32, 30000), "EMPTY.TXT": Buffer.alloc(0), "BYTES.BIN": everyByte }],
        archives: ["SCRIBX1.EXE", "SCRIBX2.EXE"],
        methods: ["10", "11"],
        settings: ["default_target=C:\\LEDGER", "disk_count=2", "archive_name=SCRIBX", "space_needed=70000",
                   "exit_in_target=Y", "keystroke_text=", "execute_keys="],
        target: "LEDGER",
    },
    // Every disk's self-extractor has one name (the disk number INSTALL
    // appends falls into the switch): the program run from disk 2 must be
    // disk 2's, not the one DOS saw on disk 1.
    ArchiveModeTwoDisksOneName: {
        product: [{ "READ.ME": readMe, "PART1.DAT": bytesOf(41, 20000) },
                  { "PART2.DAT": bytesOf(42, 20000), "BYTES.BIN": everyByte }],
        archives: ["SCRIBX.EXE", "SCRIBX.EXE"],
        methods: ["2", "11"],
        settings: ["default_target=C:\\LEDGER", "disk_count=2", "archive_name=SCRIBX /P", "space_needed=50000",
                   "exit_in_target=Y", "keystroke_text=", "execute_keys="],
        target: "LEDGER",
    },
    // CTRL-BREAK at the target prompt ends INSTALL: nothing is installed.
    BreakAtTheTargetPrompt: {
        product: [{ "READ.ME": readMe }],
        settings: ["default_target=C:\\LEDGER", "disk_count=1", "archive_name=", "space_needed=1000"],
        target: "LEDGER",
        cancel: true,
    },
};

// ---- helpers ----
function tallyset(args) {
    return execFileSync(path.join(buildDir, "tallyset"), args, { encoding: "latin1" });
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

async function until(what, seconds, probe) {
    const end = Date.now() + seconds * 1000;
    for (;;) {
        const value = await probe();
        if (value) return value;
        if (Date.now() > end) throw new Error("timed out after " + seconds + " s waiting for " + what);
        await sleep(200);
    }
}

function findChromium() {
    if (process.env.TALLYSET_CHROMIUM) return process.env.TALLYSET_CHROMIUM;
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const file = path.join(dir, name);
            try {
                fs.accessSync(file, fs.constants.X_OK);
                return file;
            } catch (e) { /* not here */ }
        }
    }
    return null;
}

// The files of a stored zip (what the page's download gives): name -> bytes.
function unzipStored(zip) {
    const files = {};
    let at = 0;
    while (zip.readUInt32LE(at) === 0x04034B50) {
        assert.strictEqual(zip.readUInt16LE(at + 8), 0, "zip entries are stored");
        const size = zip.readUInt32LE(at + 18);
        const nameLength = zip.readUInt16LE(at + 26);
        const extra = zip.readUInt16LE(at + 28);
        const name = zip.toString("latin1", at + 30, at + 30 + nameLength);
        const start = at + 30 + nameLength + extra;
        files[name] = zip.subarray(start, start + size);
        at = start + size;
    }
    assert.strictEqual(zip.readUInt32LE(at), 0x02014B50, "the central directory follows the entries");
    return files;
}

// What drive C: must hold after the first n disks: the target folder with
// the files that reach it from each.
function expectedFiles(c, onC, n) {
    const expected = {};
    for (const files of onC.slice(0, n))
        for (const [name, data] of Object.entries(files)) expected[c.target + "/" + name] = data;
    return expected;
}

function compareFiles(actual, expected, where) {
    assert.deepStrictEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), where + ": the files");
    for (const [name, data] of Object.entries(expected))
        assert.ok(Buffer.compare(Buffer.from(actual[name]), data) === 0, where + ": " + name + " differs");
}

// The emulator's canvas, as numbers: lit pixels and distinct colours.
async function screenContent(page) {
    return page.evaluate(() => {
        const canvas = document.querySelector("#screen canvas");
        if (!canvas || !canvas.width || !canvas.height) return { lit: 0, colours: 0, pixels: 0, sample: [] };
        const copy = document.createElement("canvas");
        copy.width = canvas.width;
        copy.height = canvas.height;
        const g = copy.getContext("2d");
        g.drawImage(canvas, 0, 0);
        const data = g.getImageData(0, 0, copy.width, copy.height).data;
        const colours = new Set();
        let lit = 0;
        const sample = [];
        for (let i = 0; i < data.length; i += 4) {
            const rgb = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
            colours.add(rgb);
            if (rgb !== 0) lit++;
            if (i % 4096 === 0) sample.push(rgb);
        }
        return { lit, colours: colours.size, pixels: data.length / 4, sample };
    });
}

async function screenshot(page, file) {
    fs.mkdirSync(artifacts, { recursive: true });
    await page.locator("#screen").wait();
    const element = await page.$("#screen");
    await element.screenshot({ path: file });
    const content = await screenContent(page);
    assert.ok(content.pixels > 0, file + ": the screen has no picture");
    // Text on a background: some pixels lit, at least two colours.
    assert.ok(content.colours >= 2 && content.lit > content.pixels / 200,
              file + ": the screen is blank (" + JSON.stringify({ lit: content.lit, colours: content.colours }) + ")");
}

// The screen no longer changes (but for the blinking cursor, which a few of
// the sampled pixels may fall on): the program waits for a key.
async function screenSettles(page) {
    let last = null;
    await until("the screen to settle", 30, async () => {
        const now = await screenContent(page);
        const changed = last === null || now.sample.length !== last.sample.length ? Infinity
            : now.sample.filter((v, i) => v !== last.sample[i]).length;
        const settled = now.lit > 0 && changed <= 2;
        last = now;
        if (!settled) await sleep(300);
        return settled;
    });
}

async function driveC(page) {
    return page.evaluate(async () => {
        const files = await window.tallysetWeb.readFolder("C");
        const out = {};
        for (const f of files) out[f.name] = Array.from(f.data);
        return out;
    });
}

// ---- the case ----
async function run(name) {
    const c = cases[name];
    if (!c) throw new Error("no case " + name + "; cases: " + Object.keys(cases).join(", "));
    if (!buildDir) throw new Error("TALLYSET_BUILD_DIR is not set");
    if (!modules || !fs.existsSync(path.join(modules, "puppeteer-core")))
        throw new Error("the npm packages are not installed in " + modules + ": scripts/setup installs them (npm ci)");
    const puppeteer = require(path.join(modules, "puppeteer-core"));
    const chromium = findChromium();
    if (!chromium) {
        console.log("SKIPPED: no browser can start here: no chromium on PATH and no TALLYSET_CHROMIUM");
        return skipped;
    }

    const work = fs.mkdtempSync(path.join(os.tmpdir(), "tallyset-web-"));
    let browser = null;
    let server = null;
    try {
        // The disks and the site.
        const set = path.join(work, "set");
        const onC = [];
        c.product.forEach((files, i) => {
            const disk = c.product.length === 1 ? set : path.join(set, "DISK" + (i + 1));
            fs.mkdirSync(disk, { recursive: true });
            const onDisk = {};
            if (i === 0) {
                fs.copyFileSync(path.join(buildDir, "dos", "INSTALL.COM"), path.join(disk, "INSTALL.COM"));
                tallyset(["settings", path.join(disk, "INSTALL.COM"), "--set", ...c.settings]);
                onDisk["INSTALL.COM"] = fs.readFileSync(path.join(disk, "INSTALL.COM"));
            }
            const product = path.join(work, "product" + (i + 1));
            fs.mkdirSync(product);
            for (const [file, data] of Object.entries(files)) fs.writeFileSync(path.join(product, file), data);
            if (c.archives) {
                const archive = path.join(work, "PRODUCT" + (i + 1) + ".ARC");
                tallyset(["pack", "-o", archive, "-m", c.methods[i],
                          ...Object.keys(files).sort().map((f) => path.join(product, f))]);
                tallyset(["sfx", "--dos", archive, "-o", path.join(disk, c.archives[i])]);
                onC.push(files);
            } else {
                for (const [file, data] of Object.entries(files)) {
                    fs.writeFileSync(path.join(disk, file), data);
                    onDisk[file] = data;
                }
                onC.push(onDisk);
            }
        });
        const site = path.join(work, "web");
        tallyset(["web", set, "-o", site, "--title", "Ledger " + name, "--modules", modules]);
        server = await serve(site);
        const origin = "http://127.0.0.1:" + server.address().port;

        const args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update", "--disable-sync",
                      "--disable-dev-shm-usage",
                      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"];
        if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
        try {
            browser = await puppeteer.launch({
                executablePath: chromium, args, headless: true,
                userDataDir: path.join(work, "profile"),
            });
        } catch (e) {
            console.log("SKIPPED: no browser can start here: " + chromium + ": " + e.message.split("\n")[0]);
            return skipped;
        }
        const page = await browser.newPage();
        await page.setViewport({ width: 1100, height: 900 });
        const requests = [];
        page.on("request", (r) => requests.push(r.url()));
        const errors = [];
        page.on("pageerror", (e) => errors.push(e.message));
        const downloads = path.join(work, "downloads");
        fs.mkdirSync(downloads);
        const cdp = await page.createCDPSession();
        await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });

        await page.goto(origin + "/");
        await until("the emulator", 60, () => page.evaluate(() => window.tallysetWeb && window.tallysetWeb.ci() !== null));
        await screenSettles(page);
        await screenshot(page, path.join(artifacts, name + "-installer.png"));

        if (c.cancel) {
            await page.keyboard.down("Control");
            await page.keyboard.press("Pause");
            await page.keyboard.up("Control");
            await until("INSTALL to end", 60, () => page.evaluate(() => window.tallysetWeb.state.phase === "finished"));
            await screenSettles(page);
            await screenshot(page, path.join(artifacts, name + "-finished.png"));
            compareFiles(await driveC(page), {}, "drive C: after the break");
            return 0;
        }

        // The visitor: ENTER takes the directory offered, Y confirms it.
        await page.keyboard.press("Enter");
        await sleep(300);
        await page.keyboard.press("y");

        for (let disk = 2; disk <= c.product.length; disk++) {
            // The files of the disks before are on C: when INSTALL asks for this one.
            const before = expectedFiles(c, onC, disk - 1);
            await until("disk " + (disk - 1) + "'s files on C:", 60, async () => {
                const now = await driveC(page);
                return Object.keys(before).every((f) => f in now && now[f].length === before[f].length);
            });
            await screenSettles(page);
            const label = await page.$eval("#next-disk", (b) => b.textContent);
            assert.strictEqual(label, "Put disk " + disk + " in drive A:");
            await page.click("#next-disk");
            await until("disk " + disk + " in drive A:", 30, () =>
                page.evaluate((n) => window.tallysetWeb.state.disk === n && !window.tallysetWeb.state.changing, disk));
            await page.keyboard.press("Enter");
        }

        await until("INSTALL to end", 120, () => page.evaluate(() => window.tallysetWeb.state.phase === "finished"));
        await screenSettles(page);
        await screenshot(page, path.join(artifacts, name + "-finished.png"));

        const expected = expectedFiles(c, onC, onC.length);
        compareFiles(await driveC(page), expected, "drive C: read back");

        assert.ok(await page.$eval("#download", (b) => !b.hidden), "the download button shows at the end");
        await page.click("#download");
        const zipFile = path.join(downloads, "drive-c.zip");
        await until("the zip download", 30, () => fs.existsSync(zipFile) && fs.statSync(zipFile).size > 0);
        compareFiles(unzipStored(fs.readFileSync(zipFile)), expected, "the downloaded zip");

        const foreign = requests.filter((u) => !u.startsWith(origin + "/") && !u.startsWith("blob:" + origin + "/") &&
                                              !u.startsWith("data:"));
        assert.deepStrictEqual(foreign, [], "requests off the site");
        assert.deepStrictEqual(errors, [], "errors on the page");
        return 0;
    } finally {
        if (browser) await browser.close();
        if (server) server.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
}

run(process.argv[2]).then(
    (code) => process.exit(code),
    (error) => {
        console.error("FAILED: " + (error && error.stack ? error.stack : error));
        process.exit(1);
    });
