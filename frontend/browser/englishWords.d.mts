export declare const TABLE_CODES: Record<string, string>;
export declare const NAMES: string[];
export declare const TERMS: string[];
export declare const KEPT: Record<string, string[]>;
export declare function englishVocabulary(englishTable: Record<string, string>): Set<string>;
export declare function englishWordsIn(text: string, code: string, vocabulary: Set<string>, options?: { data?: string[] }): { word: string; line: string }[];
