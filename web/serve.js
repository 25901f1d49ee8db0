// A static file server for a site of `tallyset web`, on 127.0.0.1 only:
//   node web/serve.js SITE [--port N]     (port 0 or none: a free one)
// prints the address and serves until stopped. The page's test uses
// serve() the same way. Only files below SITE are served, GET and HEAD only;
// nothing is cached by the browser, so a site made anew is seen at once.
"use strict";

const fs = require("fs");
const http = require("http");
const path = require("path");

const types = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".wasm": "application/wasm",
    ".jsdos": "application/zip",
    ".zip": "application/zip",
    ".png": "image/png",
};

function serve(site, port = 0) {
    const root = fs.realpathSync(site);
    const server = http.createServer((request, response) => {
        const fail = (code) => {
            response.writeHead(code, { "Content-Type": "text/plain" });
            response.end(code + "\n");
        };
        if (request.method !== "GET" && request.method !== "HEAD") return fail(405);
        let name;
        try {
            name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
        } catch (e) {
            return fail(400);
        }
        if (name.endsWith("/")) name += "index.html";
        let file;
        try {
            file = fs.realpathSync(path.join(root, name));
        } catch (e) {
            return fail(404);
        }
        if (file !== root && !file.startsWith(root + path.sep)) return fail(404);
        fs.stat(file, (error, stat) => {
            if (error || !stat.isFile()) return fail(404);
            response.writeHead(200, {
                "Content-Type": types[path.extname(file).toLowerCase()] || "application/octet-stream",
                "Content-Length": stat.size,
                "Cache-Control": "no-store",
            });
            if (request.method === "HEAD") return response.end();
            fs.createReadStream(file).pipe(response);
        });
    });
    return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(port, "127.0.0.1", () => resolve(server));
    });
}

module.exports = { serve };

if (require.main === module) {
    const args = process.argv.slice(2);
    let site = null;
    let port = 0;
    for (let i = 0; i < args.length; i++) {
        if (args[i] === "--port" && i + 1 < args.length) port = Number(args[++i]);
        else if (site === null && !args[i].startsWith("-")) site = args[i];
        else {
            console.error("usage: node serve.js SITE [--port N]");
            process.exit(2);
        }
    }
    if (site === null || !Number.isInteger(port) || port < 0 || port > 65535) {
        console.error("usage: node serve.js SITE [--port N]");
        process.exit(2);
    }
    if (!fs.existsSync(path.join(site, "index.html"))) {
        console.error("serve.js: " + site + " holds no index.html");
        process.exit(1);
    }
    serve(site, port).then(
        (server) => console.log("Serving " + site + " at http://127.0.0.1:" + server.address().port + "/ (CTRL-C stops)"),
        (error) => {
            console.error("serve.js: cannot listen on 127.0.0.1:" + port + ": " + error.message);
            process.exit(1);
        });
}
