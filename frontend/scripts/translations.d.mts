export declare const TABLE_LANGUAGES: Record<string, string>;
export declare function placeholders(text: string): string[];
export declare function readMo(bytes: Uint8Array): Map<string, string>;
export declare function readSources(): Record<string, Record<string, string>>;
export declare function checkTables(tables: Record<string, Record<string, unknown>>): string[];
export declare function writeTables(tables: Record<string, Record<string, string>>, folder: string): void;
