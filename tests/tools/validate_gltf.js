// Runs the Khronos glTF Validator over each file named on the command line
// and prints one line per file (errors, warnings, and each error's message).
// Exit 0 when no file has an error, 1 otherwise, 77 when the validator is not
// installed (scripts/setup installs it into build/npm).
"use strict";
const fs = require("fs");
const path = require("path");

let validator;
try {
    validator = require("gltf-validator");
} catch (e) {
    console.log("gltf-validator is not installed: run scripts/setup");
    process.exit(77);
}

async function main(files) {
    let failed = 0;
    for (const file of files) {
        const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
            uri: path.basename(file),
            maxIssues: 100,
            externalResourceFunction: (uri) =>
                Promise.reject(new Error("no external resources expected: " + uri)),
        });
        const issues = report.issues;
        console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ` +
                    `${issues.numInfos} infos, ${issues.numHints} hints`);
        for (const message of issues.messages) {
            if (message.severity <= (process.env.GLTF_ALL ? 3 : 1)) console.log(`  ${message.code} ${message.pointer || ""}: ${message.message}`);
        }
        if (issues.numErrors > 0) failed++;
    }
    process.exit(failed > 0 ? 1 : 0);
}

main(process.argv.slice(2)).catch((e) => {
    console.log(e.stack || String(e));
    process.exit(1);
});
