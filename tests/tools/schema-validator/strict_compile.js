// Compiles each JSON Schema named on the command line with ajv's draft 2020-12 class in strict
// mode (no unknown keyword, a "type" beside every "required" and "properties", ...). Exit status 1,
// with the schema's name and ajv's message, for the first one that does not compile.
"use strict";
const fs = require("fs");
const Ajv2020 = require("ajv/dist/2020").default;

for (const file of process.argv.slice(2)) {
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    try {
        ajv.compile(JSON.parse(fs.readFileSync(file, "utf8")));
        console.log(`${file}: valid in strict mode`);
    } catch (error) {
        console.error(`${file}: ${error.message}`);
        process.exit(1);
    }
}
