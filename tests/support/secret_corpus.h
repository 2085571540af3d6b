#pragma once
// Secrets as real files, commands and logs hold them, and harmless texts that look like them:
// one corpus for every way a text leaves the host (tool output to a model, a diff the model
// reads, settings sent to the cloud) and for the masker alone.
#include <string_view>

namespace zelk::testing {

struct SecretForm {
  std::string_view text;
  std::string_view secret;  // what must not be seen once the text is masked
  bool masked = true;       // false: a known miss, shown as it stands
};

inline constexpr SecretForm kSecretForms[] = {
    // .env files and shell exports.
    {"DATABASE_PASSWORD=Tr0ub4dor&3\n", "Tr0ub4dor"},
    {"export GITHUB_TOKEN=hunter2-envtoken\n", "hunter2-envtoken"},
    {"API_KEY_V2=v2keyv2keyv2key\n", "v2keyv2keyv2key"},
    {"SECRET_KEY_BASE=9f8e7d6c5b4a39281706f5e4d3c2b1a0\n", "9f8e7d6c5b4a3928"},
    {"APP_KEY=base64:Zm9vYmFyYmF6cXV4cXV1eA==\n", "Zm9vYmFyYmF6cXV4"},
    {"ENCRYPTION_KEY=enc-0f1e2d3c4b5a\n", "enc-0f1e2d3c4b5a"},
    {"SIGNING_KEY='sig-a1b2c3d4e5'\n", "sig-a1b2c3d4e5"},
    {"STRIPE_SK=stripe-secret-771\n", "stripe-secret-771"},
    {"LDAP_BIND_PW=ldap-bind-pw-55\n", "ldap-bind-pw-55"},
    {"REDIS_AUTH=redis-auth-9931\n", "redis-auth-9931"},
    {"PASS_PHRASE=correct horse battery\n", "correct"},
    {"DB_PASS=dbpass-4471\n", "dbpass-4471"},
    {"MYSQL_PWD=\"my sql pwd 12\"\n", "my sql pwd"},
    {"SENTRY_DSN=https://0a1b2c3d4e5f@o11.ingest.test/42\n", "0a1b2c3d4e5f"},
    {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY\n", "wJalrXUtnFEMI"},
    {"PGPASSWORD=pg-pass-3310 psql -h db -U app\n", "pg-pass-3310"},
    {"export OPENAI_API_KEY=\"sk-proj-Ab12Cd34Ef56Gh78\"\n", "Ab12Cd34Ef56Gh78"},
    {"TWILIO_AUTH_TOKEN: tw1l10t0k3n\n", "tw1l10t0k3n"},
    {"SMTP_PASSWORD = 'smtp pass 8'\n", "smtp pass 8"},
    {"set -x; ADMIN_PASSWORD=adm1n-pw ./deploy.sh\n", "adm1n-pw"},
    // Camel, kebab and dotted key names.
    {"passPhrase: camel-phrase-61\n", "camel-phrase-61"},
    {"pass-word = kebab-word-62\n", "kebab-word-62"},
    {"pass.word=dotted-word-63\n", "dotted-word-63"},
    {"spring.datasource.password=spring-pw-64\n", "spring-pw-64"},
    {"clientSecret: \"cl1ent-s3cret\"\n", "cl1ent-s3cret"},
    {"privateKey=pk-private-66\n", "pk-private-66"},
    // JSON, escaped JSON and config objects.
    {"{\"api_key\": \"json-api-key-71\", \"region\": \"eu\"}\n", "json-api-key-71"},
    {"{\"payload\": \"{\\\"api_key\\\": \\\"escaped-key-72\\\"}\"}\n", "escaped-key-72"},
    {"{\"credentials\": {\"user\": \"u\", \"pass\": \"lone-pass-73\"}}\n", "lone-pass-73"},
    {"{\"auths\": {\"registry.test\": {\"auth\": \"ZG9ja2VyOmF1dGg3NA==\"}}}\n",
     "ZG9ja2VyOmF1dGg3NA"},
    {"{\"password\":\"with \\\"quote\\\" 75\"}\n", "quote\\\" 75"},
    {"{'password': 'single-quoted-76'}\n", "single-quoted-76"},
    {"{\"pwd\": \"lone-pwd-77\"}\n", "lone-pwd-77"},
    {"\"token\": 987654321078,\n", "987654321078"},
    // YAML, compose files and kubeconfig.
    {"db:\n  password: yaml-pw-81\n  host: db\n", "yaml-pw-81"},
    {"password: |\n  block-line-one-82\n  block-line-two\nnext: 1\n", "block-line-one-82"},
    {"secret: >-\n    folded-secret-83\n    more\n", "folded-secret-83"},
    {"services:\n  db:\n    environment:\n      - POSTGRES_PASSWORD=compose-pw-84\n",
     "compose-pw-84"},
    {"users:\n- name: dev\n  user:\n    client-key-data: LS0tLS1CRUdJTiBrdWJlY2ZnODU=\n",
     "LS0tLS1CRUdJTiBrdWJlY2ZnODU"},
    {"users:\n- name: dev\n  user:\n    token: kube-token-86\n", "kube-token-86"},
    {"password:\n  on-the-next-line-87\n", "on-the-next-line-87"},
    {"api_key: !vault |\n  vault-block-88\n", "vault-block-88"},
    // .npmrc, .netrc, .pypirc, git credentials.
    {"//registry.npmjs.org/:_authToken=npm-auth-token-91\n", "npm-auth-token-91"},
    {"//registry.test/:_auth=bnBtOmF1dGg5Mg==\n", "bnBtOmF1dGg5Mg"},
    {"machine api.test login me password netrc-pw-93\n", "netrc-pw-93"},
    {"machine git.test\n  login me\n  password netrc-lines-94\n", "netrc-lines-94"},
    {"[pypi]\nusername = __token__\npassword = pypi-pass-95\n", "pypi-pass-95"},
    {"https://me:git-cred-96@git.test\n", "git-cred-96"},
    // Connection strings.
    {"postgres://admin:pg-url-pw-101@db.test:5432/app\n", "pg-url-pw-101"},
    {"mongodb+srv://root:mongo-pw-102@cluster0.test/db\n", "mongo-pw-102"},
    {"redis://:redis-url-pw-103@cache.test:6379/0\n", "redis-url-pw-103"},
    {"Server=db;Database=app;Uid=sa;Pwd=sql-pwd-104;\n", "sql-pwd-104"},
    {"DefaultEndpointsProtocol=https;AccountName=acct;AccountKey=YWNjb3VudGtleTEwNQ==;\n",
     "YWNjb3VudGtleTEwNQ"},
    {"Data Source=db;User ID=sa;Password=ado-pw-106;\n", "ado-pw-106"},
    {"amqp://guest:amqp-pw-107@mq.test:5672/\n", "amqp-pw-107"},
    // Headers and HTTP traffic.
    {"Authorization: Bearer opaque.bearer-111\n", "opaque.bearer-111"},
    {"Authorization: Basic dXNlcjpiYXNpYzExMg==\n", "dXNlcjpiYXNpYzExMg"},
    {"Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/\", "
     "response=\"6629fae49393a05397450978507c4ef1\"\n",
     "6629fae49393a053"},
    {"Cookie: session=cookie-sess-114; theme=dark\n", "cookie-sess-114"},
    {"Set-Cookie: sid=set-cookie-115; Path=/; HttpOnly\n", "set-cookie-115"},
    {"X-Api-Key: hdr-api-key-116\n", "hdr-api-key-116"},
    {"Proxy-Authorization: Basic cHJveHk6MTE3\n", "cHJveHk6MTE3"},
    {"curl -H \"Authorization: token curl-hdr-118\" https://api.test\n", "curl-hdr-118"},
    {"curl -H 'X-Auth-Token: curl-xauth-119' https://api.test\n", "curl-xauth-119"},
    // Commands that take a password on their command line.
    {"curl -u alice:curl-user-pw-121 https://api.test\n", "curl-user-pw-121"},
    {"curl --user 'bob:curl-long-pw-122' https://api.test\n", "curl-long-pw-122"},
    {"mysql -uroot -pmysql-pw-123 app\n", "mysql-pw-123"},
    {"sshpass -p 'sshpass-pw-124' ssh me@host\n", "sshpass-pw-124"},
    {"docker login -u me -p docker-pw-125 registry.test\n", "docker-pw-125"},
    {"docker login --password docker-long-126 registry.test\n", "docker-long-126"},
    {"redis-cli -h cache -a redis-cli-pw-127 ping\n", "redis-cli-pw-127"},
    {"mysqldump -u root -pdump-pw-128 app > app.sql\n", "dump-pw-128"},
    {"gh auth login --with-token ghp_4bc7d9e1f3a5b7c9d1e3f5a7b9c1d3e5f7a9\n",
     "4bc7d9e1f3a5b7c9d1e3"},
    {"wget --password=wget-pw-130 https://files.test/a\n", "wget-pw-130"},
    // Source code.
    {"'password' => 'php-array-131',\n", "php-array-131"},
    {"define('DB_PASSWORD', 'php-define-132');\n", "php-define-132"},
    {"$config['db_password'] = \"php-config-133\";\n", "php-config-133"},
    {"<password>xml-pw-134</password>\n", "xml-pw-134"},
    {"<server><id>r</id><password>maven-pw-135</password></server>\n", "maven-pw-135"},
    {"password := \"go-assign-136\"\n", "go-assign-136"},
    {"client = Client(api_key=\"py-kwarg-137\")\n", "py-kwarg-137"},
    {"const token = 'js-const-138';\n", "js-const-138"},
    {"String password = \"java-field-139\";\n", "java-field-139"},
    // Tokens known by their shape, with no key.
    {"remote: ghp_1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f in the log\n", "1a2b3c4d5e6f7a8b9c0d"},
    {"gho_9z8y7x6w5v4u3t2s1r0q9p8o7n6m5l4k3j2i used\n", "9z8y7x6w5v4u3t2s1r0q"},
    {"using github_pat_11ABCDEFG0123456789_abcdefghijklmnopqrstuvwxyz\n",
     "11ABCDEFG0123456789"},
    {"glpat-Ab3dEf6hIj9kLm2nOp5q pushed\n", "Ab3dEf6hIj9kLm2nOp5q"},
    {"slack: xoxb-123456789012-1234567890123-AbCdEfGhIjKlMnOpQrStUvWx\n", "AbCdEfGhIjKlMnOp"},
    {"xoxp-223456789012-2234567890123-2234567890123-abcdef0123456789\n", "abcdef0123456789"},
    {"charge with sk_live_51HcDeFgHiJkLmNoPqRsTuVw\n", "51HcDeFgHiJkLmNoPqRs"},
    {"rk_live_51HrEsTrIcTeDkEy0123456789\n", "51HrEsTrIcTeDkEy"},
    {"aws key id AKIAIOSFODNN7EXAMPLE found\n", "IOSFODNN7EXAMPLE"},
    {"maps AIzaSyA1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q\n", "SyA1b2C3d4E5f6G7h8I9"},
    {"npm_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8 published\n", "a1B2c3D4e5F6g7H8i9J0"},
    {"pypi-AgEIcHlwaS5vcmcCJDEyMzQ1Njc4LTkwYWItY2RlZg uploaded\n", "AgEIcHlwaS5vcmcCJDEy"},
    {"hf_abcdefghijklmnopqrstuvwxyzABCDEFGH login\n", "abcdefghijklmnopqrstuvwxyz"},
    {"id_token eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJlLWp3dA\n",
     "eyJzdWIiOiIxMjMifQ"},
    {"token in page: \"eyJ0eXAiOiJKV1QifQ.eyJ1c2VyIjoiYWxpY2UifQ.sig-part_1\"\n",
     "eyJ1c2VyIjoiYWxpY2UifQ"},
    {"git clone https://ghp_5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f@github.test/o/r.git\n",
     "5a6b7c8d9e0f1a2b3c4d"},
    {"remote: https://x-access-token:ghs_token-as-password-153@github.test/o/r\n",
     "ghs_token-as-password-153"},
    {"https://api.test/v1/items?key=query-key-154&page=2\n", "query-key-154"},
    {"GET /download?X-Amz-Credential=a&sig=query-sig-155&x=1 HTTP/1.1\n", "query-sig-155"},
    {"https://h.test/login?user=me&password=query-pw-156\n", "query-pw-156"},
    {"callback?access_token=query-access-157&state=x\n", "query-access-157"},
    {"https://h.test/api?api_key=query-api-158\n", "query-api-158"},
    // Logs and shell history.
    {"[INFO] connecting with password=log-pw-161 to db\n", "log-pw-161"},
    // A key word and a quoted value with no separator: error texts write "Unexpected token
    // '<'" the same way, so it stays.
    {"error: auth failed for token 'log-token-162'\n", "log-token-162", false},
    {"  secret: \"ci-secret-163\"\n", "ci-secret-163"},
    {"echo $X | docker login -u me --password-stdin && TOKEN=hist-tok-164 ./run\n",
     "hist-tok-164"},
};

// Private keys of every kind: the BEGIN and END lines stay, every line of the body goes.
struct PemForm {
  std::string_view text;
  std::string_view begin;
  std::string_view end;
  std::string_view body;  // one line of the body
};

inline constexpr PemForm kPrivateKeys[] = {
    {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAr5aRsAbody01\nQwErTyUiOp+/rsa02==\n"
     "-----END RSA PRIVATE KEY-----\n",
     "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", "MIIEowIBAAKCAQEAr5aR"},
    {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUopenssh\n"
     "AAAAC3NzaC1lZDI1NTE5second\n-----END OPENSSH PRIVATE KEY-----\n",
     "-----BEGIN OPENSSH PRIVATE KEY-----", "-----END OPENSSH PRIVATE KEY-----",
     "b3BlbnNzaC1rZXktdjEAAAAA"},
    {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBYqECcurveBody\n-----END EC PRIVATE KEY-----\n",
     "-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", "MHcCAQEEIBYqECcurve"},
    {"-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0pkcs8\n-----END PRIVATE KEY-----\n",
     "-----BEGIN PRIVATE KEY-----", "-----END PRIVATE KEY-----", "MIIEvQIBADANBgkqhkiG9w0"},
    {"-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFHDBOBgkqhkiG9w0BBQ0wQencrypted\n"
     "-----END ENCRYPTED PRIVATE KEY-----\n",
     "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----",
     "MIIFHDBOBgkqhkiG9w0BBQ0wQ"},
    {"-----BEGIN DSA PRIVATE KEY-----\nMIIBuwIBAAKBgQdsa\n-----END DSA PRIVATE KEY-----\n",
     "-----BEGIN DSA PRIVATE KEY-----", "-----END DSA PRIVATE KEY-----", "MIIBuwIBAAKBgQdsa"},
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBGPgpBodyLine\n=AbCd\n"
     "-----END PGP PRIVATE KEY BLOCK-----\n",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----END PGP PRIVATE KEY BLOCK-----",
     "lQOYBGPgpBodyLine"},
    // In a JSON text, its breaks written as "\n"; and indented in YAML.
    {"{\"private_key_pem\": \"-----BEGIN RSA PRIVATE KEY-----\\nMIIEjsonBodyLine\\n"
     "-----END RSA PRIVATE KEY-----\\n\"}\n",
     "-----BEGIN RSA PRIVATE KEY-----", "-----END RSA PRIVATE KEY-----", "MIIEjsonBodyLine"},
    {"tls:\n  key: |\n    -----BEGIN EC PRIVATE KEY-----\n    MHcCAQEEyamlBody\n"
     "    -----END EC PRIVATE KEY-----\n",
     "-----BEGIN EC PRIVATE KEY-----", "-----END EC PRIVATE KEY-----", "MHcCAQEEyamlBody"},
};

// Harmless texts in the same places: none may change.
inline constexpr std::string_view kLookAlikes[] = {
    "tests_pass: 12\n",
    "all_pass=true\n",
    "is_secret: false\n",
    "show_password: false\n",
    "token count: 1532\n",
    "max_tokens: 4096\n",
    "Enter password:\nAuthentication successful.\n",
    "[sudo] password for me:\nSorry, try again.\n",
    "npm run task-runner -- --watch\n",
    "disk-usage: 42%\n",
    "the bearer of bad news\n",
    "Bearer authentication is supported.\n",
    "see https://example.test/docs/getting-started?page=2&lang=en\n",
    "git@github.test:org/repo.git\n",
    "scp build.tar me@host.test:/srv/releases/\n",
    "ssh://git@git.test:22/team/repo.git\n",
    "--- PASS: TestParse (0.00s)\n",
    "PASS src/app.test.js\n",
    "PWD=/home/x\n",
    "OLDPWD=/home/x/src\n",
    "\"tokenizer\": \"cl100k\"\n",
    "\"secretary\": \"Ann\"\n",
    "primary_key=True\n",
    "keybinding: ctrl+s\n",
    "password_min_length: 12\n",
    "password_reset_url: https://h.test/reset\n",
    "auth_method=password\n",
    "token_type: bearer\n",
    "\"auth\": true,\n",
    "docker run -u 1000:1000 -p 8080:80 image\n",
    "sort -u names.txt | uniq -c\n",
    "mysql -u root -p app\n",
    "curl -u alice https://api.test\n",
    "ssh -p 2222 me@host.test\n",
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUcert\n-----END CERTIFICATE-----\n",
    "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIpublic\n-----END PUBLIC KEY-----\n",
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPublicKeyOnly me@host\n",
    "commit 3f2a1b4c5d6e7f8091a2b3c4d5e6f708192a3b4c\n",
    "uuid: 123e4567-e89b-12d3-a456-426614174000\n",
    "payload: eyJ0eXAiOiJKV1QifQ\n",
    "std::map<Token::Kind, int> counts; Token::Ident\n",
    "<passwordPolicy>strict</passwordPolicy>\n",
    "cookie consent banner shown\n",
    "sk-learn is a nickname\n",
    "SyntaxError: Unexpected token '<' in JSON at position 0\n",
    "--password-stdin reads it from standard input\n",
};

}  // namespace zelk::testing
